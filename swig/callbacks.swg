/* The host's view of function objects, signals and connections. Each callback family is one
 * boost::function instance (`X`), an abstract implementation class the host derives from
 * (`XImpl`, a director) and the signal of the same signature (`SignalX`); the families
 * themselves are generated from callback_families.tsv. */

%include <stdint.i>

%{
#include <boost/asio/ip/address.hpp>
#include <boost/function.hpp>
#include <boost/signals2.hpp>
#include "core/common/host_function.h"
#include "swig/binding_types.h"
%}

%include "swig/binding_types.h"

/* A null or empty function handed to `connect` (or to a session operation that %applies this
   typemap) becomes a function that does nothing, so there is always something to call. */
%typemap(in) const SWIGTYPE & slot ($*1_ltype function_or_noop) %{
  function_or_noop = veltramonic::functionOrNoop(($1_ltype)$input);
  $1 = &function_or_noop;
%}

namespace boost {

template <class Signature>
class function {
 public:
  function(const function< Signature > &other);
  ~function();
};

namespace signals2 {

class connection {
 public:
  connection();
  ~connection();
  bool connected() const;
  bool blocked() const;
  void disconnect() const;
};

template <class Signature>
class signal {
  signal();

 public:
  ~signal();
  boost::signals2::connection connect(const boost::function< Signature > &slot);
  boost::signals2::connection connect(int group, const boost::function< Signature > &slot);
  void disconnect_all_slots();
  bool empty() const;
  size_t num_slots() const;
};

}  // namespace signals2
}  // namespace boost
