#pragma once

// The default IHIDDeviceClient: the PC's HID device role over our HID link (platform/hid).
//
// - connect(address) opens the link to the phone (the peer map's hid= endpoint, else the
//   channels the phone opened and BlueZ handed over, else BlueZ L2CAP) declaring the report
//   descriptor of the report mode that the component factory's IBluetoothHIDDeviceClient answers;
//   success sets the connected flag, any failure answers ServiceErrors::ConnectionFailure and
//   leaves it clear.
// - disconnect() closes the link and clears the flag; forceDisconnect() is disconnect().
// - sendReport hands the bytes unchanged to the link, which never blocks the caller.
// - virtualCableUnplug() answers success without touching the link.
// - A link that drops by itself logs "onDisconnected", clears the connected flag (so that the
//   next input reconnects instead of writing into a dead link) and raises onDisconnected with
//   success, on the link's thread: a slot may disconnect there, but must post a reconnect
//   elsewhere (a connect there is refused: it would wait for that very thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/input/hid/hid_device_client.h"
#include "platform/hid/hid_link.h"

namespace veltramonic {
namespace uwp_osal {

class UwpHIDDeviceClient : public IHIDDeviceClient {
 public:
  using ConnectorFactory =
      std::function<std::unique_ptr<platform::HidLinkConnector>(std::uint64_t address)>;

  // Reaches the phone as the peer map says.
  UwpHIDDeviceClient();
  // Reaches it through `connectors` (tests, and channels handed over by BlueZ).
  UwpHIDDeviceClient(ConnectorFactory connectors, platform::HidLinkSettings settings);
  ~UwpHIDDeviceClient() override;

  boost::system::error_code connect(const std::string& bluetoothAddress) override;
  void disconnect() override;
  void forceDisconnect() override;
  bool isConnected() override;
  void sendReport(const uint8_t* data, uint64_t length) override;
  boost::system::error_code virtualCableUnplug() override;

  platform::HidLinkStats linkStats() const { return link_->stats(); }

 private:
  void onLinkDown();

  const ConnectorFactory connectors_;
  std::atomic<bool> connected_{false};
  // Last, so that its thread (which raises onLinkDown) ends before the rest goes.
  std::unique_ptr<platform::HidLink> link_;
};

}  // namespace uwp_osal
}  // namespace veltramonic
