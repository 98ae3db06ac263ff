/* Export module bluetooth: the peer record, the service interface every Bluetooth session
 * implements (and the host may implement through its director), the peer callback families and
 * the vector of peers. Error codes, the general containers and the family templates come from
 * module common. */
%module(directors="1") Bluetooth

%include "veltramonic.swg"
%import "common.i"

%{
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/signals2.hpp>
#include <climits>
#include <vector>
#include "core/bt/common/bluetooth_peer.h"
#include "core/bt/common/bluetooth_service.h"
#include "core/common/error_codes.h"
#include "core/common/host_function.h"
#include "swig/peer_handles.h"
%}

%include <boost_shared_ptr.i>
%shared_ptr(veltramonic::BluetoothPeer)
%shared_ptr(veltramonic::IBluetoothService)

/* Stock shared_ptr directors pass a `const BluetoothPeer &` as a handle that does not own the
   peer; a host that keeps it past the call would keep a dangling handle. */
%typemap(directorin) const veltramonic::BluetoothPeer & %{
  $input = new boost::shared_ptr< veltramonic::BluetoothPeer >(veltramonic::vltShareOrCopy($1));
%}

/* The address lives in the peer: the peer's proxy stays alive with it. */
VLT_BORROWED_RESULT(const veltramonic::CMacAddress &, veltramonic::BluetoothPeer::address)

namespace veltramonic {

enum class BluetoothDeviceType : int {
  Unknown = 0,
  Miscellaneous = 1,
  Computer = 2,
  Phone = 3,
  NetworkAccessPoint = 4,
  AudioVideo = 5,
  Peripheral = 6,
  Imaging = 7,
  Wearable = 8,
  Toy = 9,
  Health = 10,
};

class BluetoothPeer {
 public:
  BluetoothPeer(const CMacAddress &address);
  BluetoothPeer(const std::string &text);
  BluetoothPeer(const CMacAddress &address, const std::wstring &name, uint32_t deviceClass,
                bool isPaired);
  virtual ~BluetoothPeer();

  virtual const CMacAddress &address() const;
  virtual const std::wstring &name() const;
  virtual uint32_t deviceClass() const;
  virtual BluetoothDeviceType deviceType() const;
  virtual bool isPaired() const;
  virtual void update(const std::wstring &name, uint32_t deviceClass, bool isPaired);
  virtual void touch();
  virtual void markStale();
  virtual bool isStale() const;
};

}  // namespace veltramonic

/* ---- Service interface ------------------------------------------------------------------ */

/* Completions are ErrorCodeCallback values. A session operation given a null or empty one gets
   a function that does nothing; a director hands the host its own ErrorCodeCallback to call. */
%apply const SWIGTYPE & slot { const boost::function< void (boost::system::error_code) > & callback };
%typemap(directorin) const boost::function< void (boost::system::error_code) > & %{
  $input = (void *)new boost::function< void (boost::system::error_code) >($1);
%}
%typemap(csdirectorin) const boost::function< void (boost::system::error_code) > & "new $csclassname($iminput, true)"

%feature("director") veltramonic::IBluetoothService;
VLT_BORROWED_MEMBER(boost::signals2::signal< void (boost::system::error_code) >, onDisconnected)
VLT_BORROWED_MEMBER(boost::signals2::signal< void (boost::system::error_code) >, onEventError)
/* The signals are handed out in place, for connecting slots. */
%immutable veltramonic::IBluetoothService::onDisconnected;
%immutable veltramonic::IBluetoothService::onEventError;

namespace veltramonic {

class IBluetoothService {
 public:
  virtual ~IBluetoothService();
  virtual void connect(const BluetoothPeer &peer,
                       const boost::function< void (boost::system::error_code) > &callback) = 0;
  virtual void disconnect(const boost::function< void (boost::system::error_code) > &callback) = 0;
  virtual void forceDisconnect(const boost::function< void (boost::system::error_code) > &callback);
  virtual void dispatchOnDisconnected(const boost::system::error_code &error);

  /* SignalErrorCodeCallback of module common: its slots are ErrorCodeCallback values. */
  boost::signals2::signal< void (boost::system::error_code) > onDisconnected;
  boost::signals2::signal< void (boost::system::error_code) > onEventError;
};

}  // namespace veltramonic

/* ---- Vector of peers ---------------------------------------------------------------------- */

/* The same guard as module common's vectors: an index and count whose sum overflows int cannot
   describe a range of any vector. */
%typemap(check, canthrow=1) (int index, int count) %{
  if ($1 >= 0 && $2 >= 0 && $1 > INT_MAX - $2) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentException, "invalid range", "");
    return $null;
  }
%}
%template(BluetoothPeerVector) std::vector< boost::shared_ptr< veltramonic::BluetoothPeer > >;
%clear (int index, int count);

/* ---- Peer callback families --------------------------------------------------------------- */

%include "bluetooth_families.i"
