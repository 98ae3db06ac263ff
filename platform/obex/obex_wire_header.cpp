/*
 * Builds, checks, encodes and decodes single OBEX headers. ObexWireHeader keeps its value either
 * in its own vector or in shared bytes, and valueData() and valueSize() pick whichever is set, so
 * validation, sizing, encoding and comparison treat both alike. decodeHeader fills a view that
 * points into the caller's buffer, and toHeader() copies such a view into an owning header.
 */
#include "platform/obex/obex_wire_header.h"

#include <algorithm>

#include <utility>

namespace veltramonic {
namespace platform {

namespace {

// Identifier and 16-bit length in front of a text or byte-sequence value.
constexpr std::size_t kSequencePrefixSize = 3;
// This allows 65532 value bytes, so that with the 3-byte prefix the length field holds at most
// 0xFFFF.
constexpr std::size_t kMaxSequenceValueSize = 0xFFFF - kSequencePrefixSize;

bool isSequence(ObexHeaderEncoding encoding) {
  return encoding == ObexHeaderEncoding::kUnicode || encoding == ObexHeaderEncoding::kBytes;
}

}  // namespace

ObexWireHeader ObexWireHeader::fromBytes(std::uint8_t id, std::vector<std::uint8_t> value) {
  ObexWireHeader header(id, ObexWireValueKind::kBytes);
  header.bytes_ = std::move(value);
  return header;
}

ObexSharedBytes ObexSharedBytes::adopt(std::vector<std::uint8_t> bytes) {
  auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  // The aliasing shared_ptr points at the first byte but owns the vector, so the bytes live as
  // long as any copy of data does.
  return ObexSharedBytes{std::shared_ptr<const std::uint8_t>(owner, owner->data()), owner->size()};
}

ObexWireHeader ObexWireHeader::fromSharedBody(std::uint8_t id, ObexSharedBytes body) {
  ObexWireHeader header(id, ObexWireValueKind::kBytes);
  header.shared_ = std::move(body);
  // A null pointer forces size 0, so sharedBody() returns null and the value reads as the empty
  // bytes_.
  if (!header.shared_.data) {
    header.shared_.size = 0;
  }
  return header;
}

ObexWireHeader ObexWireHeader::fromUint8(std::uint8_t id, std::uint8_t value) {
  ObexWireHeader header(id, ObexWireValueKind::kUint8);
  header.number_ = value;
  return header;
}

ObexWireHeader ObexWireHeader::fromUint32(std::uint8_t id, std::uint32_t value) {
  ObexWireHeader header(id, ObexWireValueKind::kUint32);
  header.number_ = value;
  return header;
}

bool ObexWireHeader::valid() const {
  switch (encoding()) {
    case ObexHeaderEncoding::kUnicode:
      // Unicode values must be an even number of bytes, that is, whole UTF-16 units. appendTo
      // narrows the length to 16 bits, so only headers that pass this check encode correctly.
      return kind_ == ObexWireValueKind::kBytes && valueSize() <= kMaxSequenceValueSize &&
             valueSize() % 2 == 0;
    case ObexHeaderEncoding::kBytes:
      return kind_ == ObexWireValueKind::kBytes && valueSize() <= kMaxSequenceValueSize;
    case ObexHeaderEncoding::kUint8:
      return kind_ == ObexWireValueKind::kUint8;
    case ObexHeaderEncoding::kUint32:
      return kind_ == ObexWireValueKind::kUint32;
  }
  return false;
}

std::size_t ObexWireHeader::encodedSize() const {
  switch (encoding()) {
    case ObexHeaderEncoding::kUint8:
      return 2;
    case ObexHeaderEncoding::kUint32:
      return 5;
    default:
      // For example, a 10-byte sequence encodes as 13 bytes: the identifier, two length bytes and
      // the value.
      return kSequencePrefixSize + valueSize();
  }
}

void ObexWireHeader::appendTo(std::vector<std::uint8_t>& out) const {
  out.push_back(id_);
  switch (encoding()) {
    case ObexHeaderEncoding::kUint8:
      out.push_back(static_cast<std::uint8_t>(number_));
      break;
    case ObexHeaderEncoding::kUint32:
      appendBigEndian32(out, number_);
      break;
    default:
      appendBigEndian16(out, static_cast<std::uint16_t>(kSequencePrefixSize + valueSize()));
      out.insert(out.end(), valueData(), valueData() + valueSize());
      break;
  }
}

bool ObexWireHeader::operator==(const ObexWireHeader& other) const {
  // Only the value bytes are compared, so an owned header and a shared header with equal contents
  // compare equal.
  return id_ == other.id_ && kind_ == other.kind_ && valueSize() == other.valueSize() &&
         std::equal(valueData(), valueData() + valueSize(), other.valueData()) &&
         number_ == other.number_;
}

ObexWireHeader ObexWireHeaderView::toHeader() const {
  switch (encoding()) {
    case ObexHeaderEncoding::kUint8:
      return ObexWireHeader::fromUint8(id, static_cast<std::uint8_t>(number));
    case ObexHeaderEncoding::kUint32:
      return ObexWireHeader::fromUint32(id, number);
    default:
      // Sequence values are copied into a new vector, so the header stays valid after the packet
      // buffer is gone.
      return ObexWireHeader::fromBytes(id, std::vector<std::uint8_t>(data, data + size));
  }
}

ObexDecodeResult decodeHeader(const std::uint8_t* data, std::size_t size, ObexWireHeaderView& out) {
  ObexDecodeResult result;
  if (size < 1) {
    result.error = ObexParseError::kTruncatedHeader;
    return result;
  }
  // out is reset only once there is an identifier to read, so with size 0 it keeps whatever it
  // held before.
  out = ObexWireHeaderView();
  out.id = data[0];
  const ObexHeaderEncoding encoding = out.encoding();
  if (isSequence(encoding)) {
    if (size < kSequencePrefixSize) {
      result.error = ObexParseError::kTruncatedHeader;
      return result;
    }
    const std::size_t length = readBigEndian16(data + 1);
    // A length below 3 cannot even cover its own prefix. For example, the bytes 0x42 0x00 0x08
    // followed by five value bytes give a view of size 5 and consumed 8.
    if (length < kSequencePrefixSize) {
      result.error = ObexParseError::kBadHeaderLength;
      return result;
    }
    if (length > size) {
      result.error = ObexParseError::kHeaderOverrun;
      return result;
    }
    out.data = data + kSequencePrefixSize;
    out.size = length - kSequencePrefixSize;
    if (encoding == ObexHeaderEncoding::kUnicode && out.size % 2 != 0) {
      result.error = ObexParseError::kOddUnicodeLength;
      return result;
    }
    result.consumed = length;
    return result;
  }
  const std::size_t length = encoding == ObexHeaderEncoding::kUint8 ? 2 : 5;
  if (size < length) {
    result.error = ObexParseError::kTruncatedHeader;
    return result;
  }
  out.number = encoding == ObexHeaderEncoding::kUint8 ? data[1] : readBigEndian32(data + 1);
  result.consumed = length;
  return result;
}

}  // namespace platform
}  // namespace veltramonic
