/*
 * Decodes SDP data elements from a bounds-checked cursor. Each reader starts with
 * readSdpElementHeader, which refuses unknown types and size indices the type does not allow. It
 * then either reads a fixed-size value or gets the payload length from readSdpPayloadSize.
 * takeSdpElement slices the payload into a buffer of its own, and skipping and sequence reading
 * are built on it. Integer and UUID readers check the bytes left before each big-endian read. On a
 * failure after the header, the cursor has already moved past the header.
 */
#include "core/bt/common/sdpparser/sdp_data_element.h"

#include <array>
#include <cstring>

#include "core/common/error_codes.h"

namespace veltramonic {
namespace {

using boost::system::error_code;

error_code failure(SdpAttributeErrors::Enum code) {
  return SdpAttributeErrors::code(code);
}

// Types 0 to 8; a header whose top five bits give 9 or more is refused.
constexpr size_t kTypeCount = 9;

// Bit n set: size index n is legal for the type.
const std::array<uint8_t, kTypeCount>& legalSizeIndices() {
  // Built once, on first use; a function-local static is initialized thread-safely.
  static const std::array<uint8_t, kTypeCount> table = [] {
    auto bits = [](std::initializer_list<int> indices) {
      uint8_t mask = 0;
      for (int index : indices) {
        // E.g. bits({1, 2, 4}) sets bits 1, 2 and 4, giving mask 0x16.
        mask = static_cast<uint8_t>(mask | (1u << index));
      }
      return mask;
    };
    std::array<uint8_t, kTypeCount> legal{};
    legal[static_cast<size_t>(SdpElementType::Nil)] = bits({0});
    legal[static_cast<size_t>(SdpElementType::UnsignedInteger)] = bits({0, 1, 2, 3, 4});
    legal[static_cast<size_t>(SdpElementType::SignedInteger)] = bits({0, 1, 2, 3, 4});
    // Size index n means 1 << n bytes, so 1, 2 and 4 are the 16-, 32- and 128-bit forms.
    legal[static_cast<size_t>(SdpElementType::Uuid)] = bits({1, 2, 4});
    // Variable-length types carry a length field of 8, 16 or 32 bits (indices 5-7).
    legal[static_cast<size_t>(SdpElementType::Text)] = bits({5, 6, 7});
    legal[static_cast<size_t>(SdpElementType::Boolean)] = bits({0});
    legal[static_cast<size_t>(SdpElementType::Sequence)] = bits({5, 6, 7});
    legal[static_cast<size_t>(SdpElementType::Alternative)] = bits({5, 6, 7});
    legal[static_cast<size_t>(SdpElementType::Url)] = bits({5, 6, 7});
    return legal;
  }();
  return table;
}

bool isInteger(SdpElementType type) {
  return type == SdpElementType::UnsignedInteger || type == SdpElementType::SignedInteger ||
         type == SdpElementType::Boolean;
}

template <typename INTTYPE>
error_code readInteger(SdpBuffer& buffer, INTTYPE& value) {
  static_assert(sizeof(INTTYPE) == 2 || sizeof(INTTYPE) == 4, "16 or 32 bits");
  SdpElementHeader header{};
  if (error_code error = readSdpElementHeader(buffer, &header)) {
    return error;
  }
  if (!isInteger(header.type)) {
    return failure(SdpAttributeErrors::InvalidTypeDescriptor);
  }
  // Only an exact width is accepted: index 1 is 2 bytes and index 2 is 4 bytes, so a 16-bit field
  // refuses an 8- or 32-bit element.
  const uint8_t sizeIndex = sizeof(INTTYPE) == 2 ? 1 : 2;
  // Checked here because readBigEndian only asserts that the bytes are there.
  if (header.sizeIndex != sizeIndex || !buffer.has(sizeof(INTTYPE))) {
    return failure(SdpAttributeErrors::InvalidSize);
  }
  // readBigEndian also moves the cursor past the value.
  value = readBigEndian<INTTYPE>(buffer);
  if (header.type == SdpElementType::Boolean) {
    value = value != 0 ? 1 : 0;
  }
  return {};
}

}  // namespace

error_code readSdpElementHeader(SdpBuffer& buffer, SdpElementHeader* header) {
  if (!buffer.has(1)) {
    return failure(SdpAttributeErrors::InvalidSize);
  }
  const uint8_t byte = buffer.data[0];
  // The top five bits are the type and the low three the size index; e.g. 0x35 is type 6
  // (Sequence) with index 5.
  const uint8_t type = byte >> 3;
  const uint8_t sizeIndex = byte & 0x07;
  if (type >= kTypeCount) {
    return failure(SdpAttributeErrors::InvalidTypeDescriptor);
  }
  // E.g. 0x19 is a UUID with index 1, and bit 1 of 0x16 is set, so it passes; 0x18, with index 0,
  // fails.
  if ((legalSizeIndices()[type] & (1u << sizeIndex)) == 0) {
    return failure(SdpAttributeErrors::InvalidSizeDescriptor);
  }
  // The cursor moves only after the header has passed both checks.
  buffer.advance(1);
  header->type = static_cast<SdpElementType>(type);
  header->sizeIndex = sizeIndex;
  return {};
}

error_code readSdpPayloadSize(SdpBuffer& buffer, const SdpElementHeader& header, uint32_t* size) {
  switch (header.sizeIndex) {
    case 0:
      *size = header.type == SdpElementType::Nil ? 0 : 1;
      return {};
    case 1:
    case 2:
    case 3:
    case 4:
      *size = 1u << header.sizeIndex;
      return {};
    case 5:
      if (!buffer.has(1)) {
        return failure(SdpAttributeErrors::InvalidSize);
      }
      *size = readBigEndian<uint8_t>(buffer);
      return {};
    case 6:
      if (!buffer.has(2)) {
        return failure(SdpAttributeErrors::InvalidSize);
      }
      *size = readBigEndian<uint16_t>(buffer);
      return {};
    // The size index has three bits, so for a header from readSdpElementHeader this case is index
    // 7.
    default:
      if (!buffer.has(4)) {
        return failure(SdpAttributeErrors::InvalidSize);
      }
      *size = readBigEndian<uint32_t>(buffer);
      return {};
  }
}

namespace {

// Reads an element's header (of `type`, when given) and takes its payload off the buffer.
error_code takeSdpElement(SdpBuffer& buffer, const SdpElementType* type, SdpBuffer* payload) {
  SdpElementHeader header{};
  uint32_t size = 0;
  if (error_code error = readSdpElementHeader(buffer, &header)) {
    return error;
  }
  // A null type accepts any element; skipSdpElement relies on this.
  if (type != nullptr && header.type != *type) {
    return failure(SdpAttributeErrors::InvalidTypeDescriptor);
  }
  if (error_code error = readSdpPayloadSize(buffer, header, &size)) {
    return error;
  }
  // The whole payload must fit; e.g. 0x35 0x04 needs four more bytes, or the result is
  // InvalidSize.
  if (!buffer.has(size)) {
    return failure(SdpAttributeErrors::InvalidSize);
  }
  *payload = buffer.prefix(size);
  buffer.advance(size);
  return {};
}

}  // namespace

error_code skipSdpElement(SdpBuffer& buffer) {
  SdpBuffer skipped{};
  // Only the cursor's movement matters; the payload slice is thrown away.
  return takeSdpElement(buffer, nullptr, &skipped);
}

error_code readSdpValue(SdpBuffer& buffer, uint16_t& value) {
  return readInteger(buffer, value);
}

error_code readSdpValue(SdpBuffer& buffer, uint32_t& value) {
  return readInteger(buffer, value);
}

error_code readSdpValue(SdpBuffer& buffer, GUID& value) {
  SdpElementHeader header{};
  if (error_code error = readSdpElementHeader(buffer, &header)) {
    return error;
  }
  if (header.type != SdpElementType::Uuid) {
    return failure(SdpAttributeErrors::InvalidTypeDescriptor);
  }
  const size_t size = size_t{1} << header.sizeIndex;  // 2, 4 or 16: the only legal indices
  if (!buffer.has(size)) {
    return failure(SdpAttributeErrors::InvalidSize);
  }
  // Short forms overwrite only Data1 of the base UUID; e.g. 0x110A becomes
  // 0000110A-0000-1000-8000-00805F9B34FB.
  value = kBluetoothBaseUuid;
  if (size == 2) {
    value.Data1 = readBigEndian<uint16_t>(buffer);
  } else if (size == 4) {
    value.Data1 = readBigEndian<uint32_t>(buffer);
  } else {
    value.Data1 = readBigEndian<uint32_t>(buffer);
    value.Data2 = readBigEndian<uint16_t>(buffer);
    value.Data3 = readBigEndian<uint16_t>(buffer);
    // The has(size) check above covers these last eight bytes; they are copied as they stand and
    // then passed over.
    std::memcpy(value.Data4, buffer.data, sizeof(value.Data4));
    buffer.advance(sizeof(value.Data4));
  }
  return {};
}

error_code readSdpSequence(SdpBuffer& buffer, SdpBuffer* contents) {
  static const SdpElementType kSequence = SdpElementType::Sequence;
  return takeSdpElement(buffer, &kSequence, contents);
}

}  // namespace veltramonic
