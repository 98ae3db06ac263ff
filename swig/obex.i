/* Export module obex. */
%module(directors="1") Obex

%include "veltramonic.swg"
%include <stdint.i>

%{
#include "core/bt/obex/obex_time.h"
%}

/* ---- OBEX time stamps ---------------------------------------------------------------------- */

/* Only static operations: the host never makes or frees an ObexTime. A parsed time crosses as an
   opaque value that the host reads without owning it (no export could free it): it lives in a
   slot of the calling thread and stays valid until that thread's next call of the operation. */
%typemap(out) boost::posix_time::ptime %{
  static thread_local boost::posix_time::ptime slot;
  slot = $1;
  $result = (void *)&slot;
%}
%typemap(csout, excode=SWIGEXCODE) boost::posix_time::ptime {
    $&csclassname ret = new $&csclassname($imcall, false);$excode
    return ret;
  }
%nodefaultctor veltramonic::ObexTime;
%nodefaultdtor veltramonic::ObexTime;

namespace veltramonic {

class ObexTime {
 public:
  static std::wstring cleanupObexTimeString(const std::wstring &text);
  static std::wstring getNowDateTime(int32_t offsetSeconds);
  static boost::posix_time::ptime obexTimeToPosixTime(const std::wstring &text);
};

}  // namespace veltramonic
