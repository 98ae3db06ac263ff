#pragma once

// The interface of every Bluetooth session (MAP, PBAP, HID) as the reconnection logic and the
// host drive it. The host may implement it too.

#include <boost/function.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include "core/bt/common/bluetooth_peer.h"

namespace veltramonic {

class IBluetoothService {
 public:
  // The completion of connect and disconnect: called once, with success or the failure.
  using Completion = boost::function<void(boost::system::error_code)>;
  // The signals carry the code by value, the same function type as a Completion, so one host
  // callback can serve both.
  using ErrorSignal = boost::signals2::signal<void(boost::system::error_code)>;

  virtual ~IBluetoothService();

  virtual void connect(const BluetoothPeer& peer, const Completion& callback) = 0;
  virtual void disconnect(const Completion& callback) = 0;
  // Drops the link without the orderly exchange. A service that has nothing to drop is done
  // at once.
  virtual void forceDisconnect(const Completion& callback);
  // Sessions call this from their link-loss handlers.
  virtual void dispatchOnDisconnected(const boost::system::error_code& error);

  ErrorSignal onDisconnected;
  ErrorSignal onEventError;
};

}  // namespace veltramonic
