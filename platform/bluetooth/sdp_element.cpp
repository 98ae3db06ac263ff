/*
 * Builds SDP data elements in memory and turns them into their wire bytes and back. Each factory
 * fixes the type and width once. appendTo writes a header byte, then a size field for texts, URLs
 * and lists, then the payload; payloadSize works out list sizes by the same rules, so the two
 * agree. decode reads one element through the shared SDP reader and recurses into lists, and the
 * record functions wrap a whole record as one sequence of id and value pairs.
 */
#include "platform/bluetooth/sdp_element.h"

#include <limits>
#include <utility>

#include "core/common/error_codes.h"

namespace veltramonic {
namespace platform {

using boost::system::error_code;

namespace {

error_code failure(SdpAttributeErrors::Enum code) {
  return SdpAttributeErrors::code(code);
}

// Keeps only the low `width` bytes. At width 8 or more the value is returned whole, because
// shifting a 64-bit value by 64 bits is undefined. For 0x12345 at width 2 the mask is 0xFFFF and
// the result is 0x2345.
std::uint64_t cutToWidth(std::uint64_t value, std::size_t width) {
  return width >= 8 ? value : value & ((std::uint64_t{1} << (8 * width)) - 1);
}

// Gives the SDP size index of a fixed payload: 1, 2, 4 and 8 bytes map to indexes 0 to 3, and
// anything else maps to 4, the 16-byte index used by 128-bit integers and UUIDs.
std::size_t sizeIndexOfWidth(std::size_t width) {
  switch (width) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 4:
      return 2;
    case 8:
      return 3;
    default:
      return 4;
  }
}

// Writes the low `width` bytes of `value`, most significant first; 0x0102 at width 2 pushes 0x01
// and then 0x02.
void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i > 0; --i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * (i - 1))));
  }
}

bool hasMembers(SdpElementType type) {
  return type == SdpElementType::Sequence || type == SdpElementType::Alternative;
}

bool hasBytes(SdpElementType type) {
  return type == SdpElementType::Text || type == SdpElementType::Url;
}

}  // namespace

SdpElement SdpElement::nil() {
  return SdpElement(SdpElementType::Nil, 0);
}

SdpElement SdpElement::boolean(bool value) {
  SdpElement element(SdpElementType::Boolean, 1);
  element.value_ = value ? 1 : 0;
  return element;
}

SdpElement SdpElement::unsignedInteger(std::uint64_t value, std::size_t width) {
  SdpElement element(SdpElementType::UnsignedInteger, width);
  element.value_ = cutToWidth(value, width);
  return element;
}

SdpElement SdpElement::signedInteger(std::int64_t value, std::size_t width) {
  SdpElement element(SdpElementType::SignedInteger, width);
  element.value_ = cutToWidth(static_cast<std::uint64_t>(value), width);
  return element;
}

// Shorter input is padded with zero bytes at its end, and longer input is cut to its first 16
// bytes, so the payload always holds exactly 16 bytes.
SdpElement SdpElement::integer128(bool isSigned, const std::vector<std::uint8_t>& bytes) {
  SdpElement element(isSigned ? SdpElementType::SignedInteger : SdpElementType::UnsignedInteger,
                     16);
  element.bytes_.assign(bytes.begin(), bytes.end());
  element.bytes_.resize(16, '\0');
  return element;
}

SdpElement SdpElement::uuid16(std::uint16_t value) {
  SdpElement element(SdpElementType::Uuid, 2);
  element.value_ = value;
  return element;
}

SdpElement SdpElement::uuid32(std::uint32_t value) {
  SdpElement element(SdpElementType::Uuid, 4);
  element.value_ = value;
  return element;
}

SdpElement SdpElement::uuid128(const BluetoothUuid& value) {
  SdpElement element(SdpElementType::Uuid, 16);
  element.bytes_.assign(value.begin(), value.end());
  return element;
}

SdpElement SdpElement::text(std::string bytes) {
  SdpElement element(SdpElementType::Text, 0);
  element.bytes_ = std::move(bytes);
  return element;
}

SdpElement SdpElement::url(std::string bytes) {
  SdpElement element(SdpElementType::Url, 0);
  element.bytes_ = std::move(bytes);
  return element;
}

SdpElement SdpElement::sequence(std::vector<SdpElement> members) {
  SdpElement element(SdpElementType::Sequence, 0);
  element.members_ = std::move(members);
  return element;
}

SdpElement SdpElement::alternative(std::vector<SdpElement> members) {
  SdpElement element(SdpElementType::Alternative, 0);
  element.members_ = std::move(members);
  return element;
}

// Counts payload bytes only, without the header or size field. A list's payload is each member's
// whole encoding: 1 header byte, its payload, and for a text, URL or list member a size field of
// 1, 2 or 4 bytes, chosen by the thresholds appendTo uses. A sequence of a 16-bit integer and the
// text "ab" has 3 + 4 = 7 payload bytes.
std::size_t SdpElement::payloadSize() const {
  if (hasBytes(type_)) {
    return bytes_.size();
  }
  if (hasMembers(type_)) {
    std::size_t size = 0;
    for (const SdpElement& member : members_) {
      const std::size_t inner = member.payloadSize();
      const bool variable = hasBytes(member.type_) || hasMembers(member.type_);
      size += 1 + inner + (!variable ? 0 : inner <= 0xFF ? 1 : inner <= 0xFFFF ? 2 : 4);
    }
    return size;
  }
  return width_;
}

void SdpElement::appendTo(std::vector<std::uint8_t>& out) const {
  // The enum's value goes into the upper five bits as the type descriptor, and the size index into
  // the lower three.
  const auto header = [&out, this](std::size_t sizeIndex) {
    out.push_back(static_cast<std::uint8_t>((static_cast<unsigned>(type_) << 3) | sizeIndex));
  };
  if (hasBytes(type_) || hasMembers(type_)) {
    const std::size_t size = payloadSize();
    // Size indexes 5, 6 and 7 mean that a size field of 1, 2 or 4 bytes follows; the smallest
    // field that holds the payload size is chosen.
    if (size <= 0xFF) {
      header(5);
      appendBigEndian(out, size, 1);
    } else if (size <= 0xFFFF) {
      header(6);
      appendBigEndian(out, size, 2);
    } else {
      header(7);
      appendBigEndian(out, size, 4);
    }
    if (hasBytes(type_)) {
      out.insert(out.end(), bytes_.begin(), bytes_.end());
    }
    for (const SdpElement& member : members_) {
      member.appendTo(out);
    }
    return;
  }
  if (type_ == SdpElementType::Nil) {
    header(0);
    return;
  }
  header(sizeIndexOfWidth(width_));
  if (width_ == 16) {
    out.insert(out.end(), bytes_.begin(), bytes_.end());
  } else {
    appendBigEndian(out, value_, width_);
  }
}

std::vector<std::uint8_t> SdpElement::encode() const {
  std::vector<std::uint8_t> out;
  appendTo(out);
  return out;
}

bool SdpElement::operator==(const SdpElement& other) const {
  return type_ == other.type_ && width_ == other.width_ && value_ == other.value_ &&
         bytes_ == other.bytes_ && members_ == other.members_;
}

error_code SdpElement::decode(SdpBuffer& buffer, SdpElement* element) {
  SdpElementHeader header{};
  std::uint32_t size = 0;
  if (error_code error = readSdpElementHeader(buffer, &header)) {
    return error;
  }
  if (error_code error = readSdpPayloadSize(buffer, header, &size)) {
    return error;
  }
  // The whole payload must lie in the buffer before anything is read from it. List members are
  // then read from the `payload` view, so a member that claims more bytes than its list holds
  // fails there.
  if (!buffer.has(size)) {
    return failure(SdpAttributeErrors::InvalidSize);
  }
  SdpBuffer payload = buffer.prefix(size);
  buffer.advance(size);
  const auto* begin = payload.data;
  switch (header.type) {
    case SdpElementType::Nil:
      *element = nil();
      return {};
    case SdpElementType::Text:
    case SdpElementType::Url:
      *element = SdpElement(header.type, 0);
      element->bytes_.assign(begin, begin + size);
      return {};
    case SdpElementType::Sequence:
    case SdpElementType::Alternative: {
      SdpElement list(header.type, 0);
      while (payload.sizeLeft > 0) {
        SdpElement member = nil();
        if (error_code error = decode(payload, &member)) {
          return error;
        }
        list.members_.push_back(std::move(member));
      }
      *element = std::move(list);
      return {};
    }
    default:
      break;
  }
  // Fixed-size elements: integers, Booleans, UUIDs.
  SdpElement fixed(header.type, size);
  // All remaining types are read by width. A 16-byte payload is kept as bytes, and smaller ones
  // are folded big-endian into `value_`, so 0x01 0x02 gives 0x0102. The payload size becomes the
  // element's width.
  if (size == 16) {
    fixed.bytes_.assign(begin, begin + size);
  } else {
    for (std::uint32_t i = 0; i < size; ++i) {
      fixed.value_ = (fixed.value_ << 8) | begin[i];
    }
  }
  *element = std::move(fixed);
  return {};
}

// Attributes go out in the map's ascending id order, each as a 2-byte unsigned integer followed by
// its value, all inside one sequence.
std::vector<std::uint8_t> encodeSdpRecord(const SdpRecord& record) {
  std::vector<SdpElement> pairs;
  for (const auto& attribute : record) {
    pairs.push_back(SdpElement::unsignedInteger(attribute.first, 2));
    pairs.push_back(attribute.second);
  }
  return SdpElement::sequence(std::move(pairs)).encode();
}

error_code decodeSdpRecord(const std::uint8_t* data, std::size_t length, SdpRecord* record) {
  // A null pointer reads as zero bytes, whatever `length` says.
  SdpBuffer buffer{data, data != nullptr ? length : 0};
  SdpBuffer contents{};
  if (error_code error = readSdpSequence(buffer, &contents)) {
    return error;
  }
  if (buffer.sizeLeft != 0) {
    return failure(SdpAttributeErrors::InvalidSize);
  }
  SdpRecord read;
  while (contents.sizeLeft > 0) {
    std::uint16_t id = 0;
    if (error_code error = readSdpValue(contents, id)) {
      return error;
    }
    SdpElement value = SdpElement::nil();
    if (error_code error = SdpElement::decode(contents, &value)) {
      return error;
    }
    // A repeated id fails the whole record. `record` is written only after every pair has been
    // read, so on any failure it keeps what it held before.
    if (!read.emplace(id, std::move(value)).second) {
      return failure(SdpAttributeErrors::SyntaxError);
    }
  }
  *record = std::move(read);
  return {};
}

}  // namespace platform
}  // namespace veltramonic
