/* Export module obex. */
%module(directors="1") Obex

%include "veltramonic.swg"
%include <stdint.i>

%{
#include "core/bt/obex/obex_time.h"
%}

/* ---- OBEX time stamps ---------------------------------------------------------------------- */

/* Only static operations: the host never makes or frees an ObexTime. A parsed time crosses as a
   new opaque value that the host owns. */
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
