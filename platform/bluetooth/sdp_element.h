#pragma once

// SDP data elements as values (Bluetooth Core, Service Discovery Protocol): what the PC's own
// service records are built from before they go to BlueZ. An element is encoded to its bytes
// (the smallest size index that holds it) and decoded from them with the SDP reader of
// core/bt/common/sdpparser, so a record read back is checked by the same code that reads the
// phone's records.

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/bt/common/sdpparser/sdp_buffer.h"
#include "core/bt/common/sdpparser/sdp_data_element.h"
#include "platform/bluetooth/bluetooth_uuid.h"

namespace veltramonic {
namespace platform {

class SdpElement {
 public:
  static SdpElement nil();
  static SdpElement boolean(bool value);
  // `width` is 1, 2, 4 or 8 bytes; the value is cut to it.
  static SdpElement unsignedInteger(std::uint64_t value, std::size_t width);
  static SdpElement signedInteger(std::int64_t value, std::size_t width);
  // A 128-bit integer, its 16 bytes big-endian.
  static SdpElement integer128(bool isSigned, const std::vector<std::uint8_t>& bytes);
  static SdpElement uuid16(std::uint16_t value);
  static SdpElement uuid32(std::uint32_t value);
  static SdpElement uuid128(const BluetoothUuid& value);
  // Bytes as they stand: SDP text carries no encoding of its own.
  static SdpElement text(std::string bytes);
  static SdpElement url(std::string bytes);
  static SdpElement sequence(std::vector<SdpElement> members);
  static SdpElement alternative(std::vector<SdpElement> members);

  // Decodes one element and moves `buffer` past it; SdpAttributeErrors on malformed bytes.
  static boost::system::error_code decode(SdpBuffer& buffer, SdpElement* element);

  SdpElementType type() const { return type_; }
  // Bytes of an integer or UUID value (1, 2, 4, 8 or 16); 0 for the other types.
  std::size_t width() const { return width_; }
  // Integers (signed ones as two's complement of their width), Booleans (0 or 1), 16- and
  // 32-bit UUIDs.
  std::uint64_t value() const { return value_; }
  // Text and URL bytes, a 128-bit UUID's or integer's 16 bytes.
  const std::string& bytes() const { return bytes_; }
  const std::vector<SdpElement>& members() const { return members_; }

  // The element's bytes: header, size field when there is one, payload.
  void appendTo(std::vector<std::uint8_t>& out) const;
  std::vector<std::uint8_t> encode() const;

  bool operator==(const SdpElement& other) const;
  bool operator!=(const SdpElement& other) const { return !(*this == other); }

 private:
  SdpElement(SdpElementType type, std::size_t width) : type_(type), width_(width) {}
  std::size_t payloadSize() const;

  SdpElementType type_;
  std::size_t width_;
  std::uint64_t value_ = 0;
  std::string bytes_;
  std::vector<SdpElement> members_;
};

// A service record: attribute id to value, in id order (the order SDP lists them in).
using SdpRecord = std::map<std::uint16_t, SdpElement>;

// The record as an attribute list: one sequence of id / value pairs.
std::vector<std::uint8_t> encodeSdpRecord(const SdpRecord& record);
// Reads an attribute list that spans exactly `length` bytes; a repeated attribute id, an id
// that is not a 16-bit integer or bytes left after the list fail.
boost::system::error_code decodeSdpRecord(const std::uint8_t* data, std::size_t length,
                                          SdpRecord* record);

// Attribute ids the PC's records use (Bluetooth Assigned Numbers, SDP).
namespace sdp_attribute {
constexpr std::uint16_t kServiceClassIdList = 0x0001;
constexpr std::uint16_t kProtocolDescriptorList = 0x0004;
constexpr std::uint16_t kBrowseGroupList = 0x0005;
constexpr std::uint16_t kLanguageBaseList = 0x0006;
constexpr std::uint16_t kProfileDescriptorList = 0x0009;
constexpr std::uint16_t kAdditionalProtocolDescriptorLists = 0x000D;
// Offsets from the primary language base 0x0100.
constexpr std::uint16_t kServiceName = 0x0100;
constexpr std::uint16_t kServiceDescription = 0x0101;
constexpr std::uint16_t kProviderName = 0x0102;
constexpr std::uint16_t kGoepL2capPsm = 0x0200;
}  // namespace sdp_attribute

}  // namespace platform
}  // namespace veltramonic
