#pragma once

// The SDP record of the PC as a Bluetooth HID device (HID Profile 1.1): HID service class, the
// HID control channel (L2CAP PSM 0x11) and interrupt channel (0x13), the names, the device
// subclass and the report descriptor the link declares.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bluetooth/sdp_element.h"

namespace veltramonic {
namespace platform {

constexpr std::uint16_t kHidServiceClass = 0x1124;
constexpr std::uint16_t kHidRecordControlPsm = 0x0011;
constexpr std::uint16_t kHidRecordInterruptPsm = 0x0013;

// HID attribute ids (HID Profile 1.1).
namespace hid_attribute {
constexpr std::uint16_t kParserVersion = 0x0201;
constexpr std::uint16_t kDeviceSubclass = 0x0202;
constexpr std::uint16_t kCountryCode = 0x0203;
constexpr std::uint16_t kVirtualCable = 0x0204;
constexpr std::uint16_t kReconnectInitiate = 0x0205;
constexpr std::uint16_t kDescriptorList = 0x0206;
constexpr std::uint16_t kLangIdBaseList = 0x0207;
constexpr std::uint16_t kBatteryPower = 0x0209;
constexpr std::uint16_t kRemoteWake = 0x020A;
constexpr std::uint16_t kProfileVersion = 0x020B;
constexpr std::uint16_t kSupervisionTimeout = 0x020C;
constexpr std::uint16_t kNormallyConnectable = 0x020D;
constexpr std::uint16_t kBootDevice = 0x020E;
}  // namespace hid_attribute

struct HidDeviceRecordFields {
  std::string serviceName;
  std::string serviceDescription;
  std::string providerName;
  std::uint8_t subclass = 0;
  std::vector<std::uint8_t> reportDescriptor;
};

SdpRecord hidDeviceRecord(const HidDeviceRecordFields& fields);

}  // namespace platform
}  // namespace veltramonic
