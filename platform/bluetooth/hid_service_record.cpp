/*
 * Assembles the HID device's SDP record from fixed HID Profile 1.1 values and the caller's names,
 * subclass and report descriptor. One helper describes both L2CAP channels: the control PSM serves
 * as the main protocol descriptor list, and the interrupt PSM, wrapped in one more sequence, as
 * the additional lists.
 */
#include "platform/bluetooth/hid_service_record.h"

namespace veltramonic {
namespace platform {

namespace {

constexpr std::uint16_t kL2cap = 0x0100;
constexpr std::uint16_t kHidp = 0x0011;
constexpr std::uint16_t kPublicBrowseRoot = 0x1002;
constexpr std::uint16_t kHidVersion = 0x0101;  // HID Profile 1.1
constexpr std::uint16_t kHidParser = 0x0111;   // HID 1.11
constexpr std::uint8_t kReportDescriptorType = 0x22;
constexpr std::uint16_t kEnglishUs = 0x0409;
constexpr std::uint16_t kLanguageBase = 0x0100;

// The width argument fixes the element at 1 or 2 bytes, whatever the value.
SdpElement u8(std::uint8_t value) {
  return SdpElement::unsignedInteger(value, 1);
}
SdpElement u16(std::uint16_t value) {
  return SdpElement::unsignedInteger(value, 2);
}

// Gives ((L2CAP, psm), (HIDP)), the protocol stack for one channel.
SdpElement channel(std::uint16_t psm) {
  return SdpElement::sequence({SdpElement::sequence({SdpElement::uuid16(kL2cap), u16(psm)}),
                               SdpElement::sequence({SdpElement::uuid16(kHidp)})});
}

}  // namespace

SdpRecord hidDeviceRecord(const HidDeviceRecordFields& fields) {
  using namespace sdp_attribute;
  using namespace hid_attribute;
  // The bytes are copied one for one into a string so the descriptor goes out as an SDP text
  // element.
  const std::string descriptor(fields.reportDescriptor.begin(), fields.reportDescriptor.end());
  return {
      {kServiceClassIdList, SdpElement::sequence({SdpElement::uuid16(kHidServiceClass)})},
      {kProtocolDescriptorList, channel(kHidRecordControlPsm)},
      {kBrowseGroupList, SdpElement::sequence({SdpElement::uuid16(kPublicBrowseRoot)})},
      // English, UTF-8 (MIBenum 106), names from 0x0100.
      {kLanguageBaseList, SdpElement::sequence({u16(0x656E), u16(106), u16(kLanguageBase)})},
      {kProfileDescriptorList, SdpElement::sequence({SdpElement::sequence(
                                   {SdpElement::uuid16(kHidServiceClass), u16(kHidVersion)})})},
      {kAdditionalProtocolDescriptorLists, SdpElement::sequence({channel(kHidRecordInterruptPsm)})},
      {kServiceName, SdpElement::text(fields.serviceName)},
      {kServiceDescription, SdpElement::text(fields.serviceDescription)},
      {kProviderName, SdpElement::text(fields.providerName)},
      {kParserVersion, u16(kHidParser)},
      {kDeviceSubclass, u8(fields.subclass)},
      {kCountryCode, u8(0)},
      {kVirtualCable, SdpElement::boolean(true)},
      {kReconnectInitiate, SdpElement::boolean(true)},
      {kDescriptorList, SdpElement::sequence({SdpElement::sequence(
                            {u8(kReportDescriptorType), SdpElement::text(descriptor)})})},
      {kLangIdBaseList,
       SdpElement::sequence({SdpElement::sequence({u16(kEnglishUs), u16(kLanguageBase)})})},
      {kBatteryPower, SdpElement::boolean(true)},
      {kRemoteWake, SdpElement::boolean(false)},
      {kProfileVersion, u16(kHidVersion)},
      // 2 s in 0.625 ms slots.
      {kSupervisionTimeout, u16(0x0C80)},
      {kNormallyConnectable, SdpElement::boolean(false)},
      {kBootDevice, SdpElement::boolean(false)},
  };
}

}  // namespace platform
}  // namespace veltramonic
