#pragma once

// The Bluetooth HID device role underneath the HID client: the link that carries report bytes
// to the phone (IHIDDeviceClient) and the report mode that link declares
// (IBluetoothHIDDeviceClient). The default link is UwpHIDDeviceClient over our HID link; the
// placeholders succeed without a link.

#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <string>

namespace veltramonic {

class IHIDDeviceClient {
 public:
  class Dummy;
  using ErrorSignal = boost::signals2::signal<void(boost::system::error_code)>;

  virtual ~IHIDDeviceClient();
  virtual boost::system::error_code connect(const std::string& bluetoothAddress) = 0;
  virtual void disconnect() = 0;
  virtual void forceDisconnect() = 0;
  virtual bool isConnected() = 0;
  virtual void sendReport(const uint8_t* data, uint64_t length) = 0;
  virtual boost::system::error_code virtualCableUnplug() = 0;

  // Raised when the link drops (from whichever thread noticed it).
  ErrorSignal onDisconnected;
};

// Logs each call under its qualified name and reports success.
class IHIDDeviceClient::Dummy : public IHIDDeviceClient {
 public:
  boost::system::error_code connect(const std::string& bluetoothAddress) override;
  void disconnect() override;
  void forceDisconnect() override;
  bool isConnected() override;
  void sendReport(const uint8_t* data, uint64_t length) override;
  boost::system::error_code virtualCableUnplug() override;
};

class IBluetoothHIDDeviceClient {
 public:
  class Dummy;

  virtual ~IBluetoothHIDDeviceClient();
  // The report mode of the link (see HIDMediaReportConverter): 0 absolute, 1 touch, 2 relative.
  virtual int32_t reportMode() = 0;
};

class IBluetoothHIDDeviceClient::Dummy : public IBluetoothHIDDeviceClient {
 public:
  int32_t reportMode() override { return 2; }
};

}  // namespace veltramonic
