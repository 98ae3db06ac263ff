#pragma once

// An SDP controller that publishes the PC's HID device record through BlueZ's profile manager
// (HID service class 0x1124 on the HID control PSM), for hosts on Linux that do not implement
// IBluetoothSDPController themselves. Registered in the component factory as
// "BluezSDPController"; the default binding stays the placeholder.
//
// The record carries the arguments' names and subclass, and the descriptor the HID link
// declares for its report mode (linkReportDescriptor), not the descriptor passed in: the
// phone must parse the reports the link sends.
//
// BlueZ listens on both HID channels (control PSM 0x11 with the record, interrupt PSM 0x13) and
// hands over what a phone opens. While the record is published the controller is the process's
// HidChannelSource: a pair a phone opened waits there until the HID link connecting to that
// phone takes it (makeHidConnector), one pair per device, the newer replacing the older. Once
// the link has asked for a phone, channels from any other device are refused (BlueZ is told
// org.bluez.Error.Rejected) and logged. Withdrawing the record closes what waits.
//
// Status codes: 0 success; otherwise the BluezProfileFailure (1 bus unreachable, 2 BlueZ
// absent, 3 refused, for example while BlueZ's input plugin holds the HID PSMs, 4 no answer).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/input/hid/bluetooth_sdp_controller.h"
#include "platform/bluetooth/bluez_profile.h"

namespace veltramonic {

class BluezSDPController : public IBluetoothSDPController {
 public:
  struct Settings {
    platform::BluezProfileSettings bus;
    // The report mode the HID link answers (see IBluetoothHIDDeviceClient).
    int32_t reportMode = 2;
  };

  // The system bus (DBUS_SYSTEM_BUS_ADDRESS when set); the report mode of the factory's
  // IBluetoothHIDDeviceClient.
  BluezSDPController();
  explicit BluezSDPController(Settings settings);
  ~BluezSDPController() override;

  int32_t start() override;
  // Withdraws the record.
  int32_t stop() override;
  // Registers the record (replacing one registered before).
  int32_t addHIDDeviceRecord(const std::string& serviceName, const std::string& serviceDescription,
                             const std::string& providerName, uint8_t subclass,
                             const uint8_t* descriptor, uint32_t descriptorLength) override;
  int32_t removeHIDDeviceRecord() override;

  // Whether BlueZ holds the record now.
  bool published() const;

  // Gets the control and interrupt descriptors of a phone that opened both channels, owned
  // from the call on, instead of the HID link. Runs on a profile's thread.
  using ChannelsHandler = std::function<void(std::uint64_t address, int control, int interrupt)>;
  void setChannelsHandler(ChannelsHandler handler);

 private:
  class HandedOverChannels;

  const Settings settings_;
  mutable std::mutex mutex_;
  std::unique_ptr<platform::BluezProfile> control_;
  std::unique_ptr<platform::BluezProfile> interrupt_;
  // Shared with the process's HidChannelSource registry, which holds it weakly.
  const std::shared_ptr<HandedOverChannels> channels_;
};

}  // namespace veltramonic
