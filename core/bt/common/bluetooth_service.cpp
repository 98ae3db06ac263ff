/*
 * Default session behaviour: forceDisconnect reports success at once, and dispatchOnDisconnected
 * fires the onDisconnected signal.
 */
#include "core/bt/common/bluetooth_service.h"

namespace veltramonic {

IBluetoothService::~IBluetoothService() = default;

void IBluetoothService::forceDisconnect(const Completion& callback) {
  if (callback) {
    callback(boost::system::error_code());
  }
}

void IBluetoothService::dispatchOnDisconnected(const boost::system::error_code& error) {
  onDisconnected(error);
}

}  // namespace veltramonic
