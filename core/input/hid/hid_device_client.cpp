/*
 * Gives both HID link interfaces their out-of-line destructors and implements the placeholder
 * link, whose calls log at debug level and succeed without any connection; both placeholders are
 * then registered with the component factory.
 */
#include "core/input/hid/hid_device_client.h"

#include "core/common/logging.h"
#include "core/common/osal/osal_registrar.h"

namespace veltramonic {

IHIDDeviceClient::~IHIDDeviceClient() = default;
IBluetoothHIDDeviceClient::~IBluetoothHIDDeviceClient() = default;

boost::system::error_code IHIDDeviceClient::Dummy::connect(const std::string& bluetoothAddress) {
  VLT_LOG(kLogDebug, "bluetoothAddress=%s", bluetoothAddress.c_str());
  return {};
}

void IHIDDeviceClient::Dummy::disconnect() {
  VLT_LOG(kLogDebug, "");
}

void IHIDDeviceClient::Dummy::forceDisconnect() {
  VLT_LOG(kLogDebug, "");
}

bool IHIDDeviceClient::Dummy::isConnected() {
  VLT_LOG(kLogDebug, "");
  // Reports the link as up even though connect opened nothing.
  return true;
}

void IHIDDeviceClient::Dummy::sendReport(const uint8_t*, uint64_t length) {
  // Only the length is logged; the report bytes are never read.
  VLT_LOG(kLogDebug, "length=%llu", static_cast<unsigned long long>(length));
}

boost::system::error_code IHIDDeviceClient::Dummy::virtualCableUnplug() {
  VLT_LOG(kLogDebug, "");
  return {};
}

// These strings are the names the component factory finds each placeholder by.
VLT_REGISTER_COMPONENT(IHIDDeviceClient, IHIDDeviceClient::Dummy, "IHIDDeviceClient::Dummy");
VLT_REGISTER_COMPONENT(IBluetoothHIDDeviceClient, IBluetoothHIDDeviceClient::Dummy,
                       "IBluetoothHIDDeviceClient::Dummy");

}  // namespace veltramonic
