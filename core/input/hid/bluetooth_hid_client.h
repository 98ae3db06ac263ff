#pragma once

// The HID client of the connection manager: an element at the end of the input chain that turns
// each input buffer into a HID report and sends it over the device client's link, plus the
// link's connect and disconnect. IBluetoothHIDClient is what the manager drives;
// BluetoothHIDClient is the default, built on HIDMediaReportConverter and IHIDDeviceClient.

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <tuple>

#include "core/common/kv_store.h"
#include "core/input/hid/hid_media_report_converter.h"
#include "core/input/media_element.h"

namespace veltramonic {

class IHIDDeviceClient;
class IBluetoothHIDDeviceClient;

class IBluetoothHIDClient : public IMediaElement {
 public:
  class Dummy;
  // The factory builds implementations from the manager's configuration.
  using FactoryArgs = std::tuple<const KVStore&>;
  using ErrorSignal = boost::signals2::signal<void(boost::system::error_code)>;

  virtual void disconnect() = 0;
  virtual boost::system::error_code connect(const std::string& address) = 0;
  virtual void forceDisconnect() = 0;
  virtual bool isConnected() = 0;
  virtual boost::system::error_code virtualCableUnplug() = 0;

  // Raised when the link drops by itself (from whichever thread noticed it).
  ErrorSignal onDisconnected;
};

// Succeeds at everything and sends nothing.
class IBluetoothHIDClient::Dummy : public IBluetoothHIDClient {
 public:
  void disconnect() override {}
  boost::system::error_code connect(const std::string&) override { return {}; }
  void forceDisconnect() override {}
  bool isConnected() override { return true; }
  boost::system::error_code virtualCableUnplug() override { return {}; }
};

// Not thread-safe by design: the manager calls it only from its worker thread, which is what
// keeps the reports in order and the report state consistent.
class BluetoothHIDClient : public IBluetoothHIDClient {
 public:
  // Makes its converter, its report-mode query and its device client through the factory.
  explicit BluetoothHIDClient(const KVStore& configuration);
  // With the parts of the caller's choosing.
  BluetoothHIDClient(boost::shared_ptr<HIDMediaReportConverter> converter,
                     boost::shared_ptr<IBluetoothHIDDeviceClient> reportMode,
                     boost::shared_ptr<IHIDDeviceClient> deviceClient);
  ~BluetoothHIDClient() override;

  void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override;
  std::string getName() override;

  void disconnect() override;
  boost::system::error_code connect(const std::string& address) override;
  void forceDisconnect() override;
  bool isConnected() override;
  boost::system::error_code virtualCableUnplug() override;

 private:
  const boost::shared_ptr<HIDMediaReportConverter> converter_;
  const boost::shared_ptr<IBluetoothHIDDeviceClient> reportMode_;
  const boost::shared_ptr<IHIDDeviceClient> deviceClient_;
  HIDReportState state_;
  // Declared last: disconnected before the parts it reaches go away.
  boost::signals2::scoped_connection linkDown_;
};

}  // namespace veltramonic
