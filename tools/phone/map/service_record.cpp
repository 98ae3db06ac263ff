#include "tools/phone/map/service_record.h"

#include <string>

namespace veltramonic::phone::map {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Data element headers: type in the high five bits, size index in the low three.
constexpr std::uint8_t kUint8 = 0x08;
constexpr std::uint8_t kUint16 = 0x09;
constexpr std::uint8_t kUint32 = 0x0A;
constexpr std::uint8_t kUuid16 = 0x19;
constexpr std::uint8_t kText8 = 0x25;
constexpr std::uint8_t kSequence8 = 0x35;

Bytes number(std::uint8_t header, std::uint32_t value, int width) {
  Bytes out = {header};
  for (int i = width; i-- > 0;) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return out;
}

Bytes uuid16(std::uint16_t value) {
  return number(kUuid16, value, 2);
}

// A header with an 8-bit length, then the bytes.
Bytes withLength(std::uint8_t header, const Bytes& body) {
  Bytes out;
  out.reserve(2 + body.size());
  out.push_back(header);
  out.push_back(static_cast<std::uint8_t>(body.size()));
  for (const std::uint8_t byte : body) {
    out.push_back(byte);
  }
  return out;
}

Bytes sequence(const std::vector<Bytes>& items) {
  Bytes body;
  for (const auto& item : items) {
    for (const std::uint8_t byte : item) {
      body.push_back(byte);
    }
  }
  return withLength(kSequence8, body);
}

Bytes text(const std::string& value) {
  return withLength(kText8, Bytes(value.begin(), value.end()));
}

}  // namespace

std::vector<std::uint8_t> mapServiceRecord(const MapRecordFields& fields) {
  std::vector<Bytes> attributes = {
      number(kUint16, 0x0001, 2),  // ServiceClassIDList: MAP message access server
      sequence({uuid16(0x1132)}),
      number(kUint16, 0x0004, 2),  // ProtocolDescriptorList: L2CAP, RFCOMM channel, OBEX
      sequence({sequence({uuid16(0x0100)}),
                sequence({uuid16(0x0003), number(kUint8, fields.rfcommChannel, 1)}),
                sequence({uuid16(0x0008)})}),
      number(kUint16, 0x0005, 2),  // BrowseGroupList: public browse root
      sequence({uuid16(0x1002)}),
      number(kUint16, 0x0009, 2),  // BluetoothProfileDescriptorList: MAP and its version
      sequence({sequence({uuid16(0x1134), number(kUint16, fields.version, 2)})}),
      number(kUint16, 0x0100, 2),  // ServiceName
      text("SMS/MMS"),
      number(kUint16, 0x0315, 2),  // MASInstanceID
      number(kUint8, fields.masInstanceId, 1),
      number(kUint16, 0x0316, 2),  // SupportedMessageTypes
      number(kUint8, fields.messageTypes, 1),
  };
  if (fields.features) {
    attributes.push_back(number(kUint16, 0x0317, 2));  // MapSupportedFeatures
    attributes.push_back(number(kUint32, *fields.features, 4));
  }
  return sequence(attributes);
}

}  // namespace veltramonic::phone::map
