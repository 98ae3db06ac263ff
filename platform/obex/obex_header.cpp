/*
 * Builds, checks, encodes and decodes single OBEX headers. An ObexHeader owns an identifier plus
 * either a byte value or a number. The encoding that the header reports for its identifier picks
 * the wire form: one byte, four big-endian bytes, or a 16-bit length followed by the value.
 * appendTo writes that form. decodeHeader reads it back into an ObexHeaderView that points into
 * the caller's buffer, and toHeader copies the view into an owning ObexHeader.
 */
#include "platform/obex/obex_header.h"

#include <utility>

namespace veltramonic {
namespace platform {

namespace {

// Identifier and 16-bit length in front of a text or byte-sequence value.
constexpr std::size_t kSequencePrefixSize = 3;
// The 16-bit length field counts its own 3-byte prefix, so a value holds at most 0xFFFF - 3 =
// 65532 bytes.
constexpr std::size_t kMaxSequenceValueSize = 0xFFFF - kSequencePrefixSize;

bool isSequence(ObexHeaderEncoding encoding) {
  return encoding == ObexHeaderEncoding::kUnicode || encoding == ObexHeaderEncoding::kBytes;
}

}  // namespace

ObexHeader ObexHeader::fromBytes(std::uint8_t id, std::vector<std::uint8_t> value) {
  ObexHeader header(id, ObexValueKind::kBytes);
  header.bytes_ = std::move(value);
  return header;
}

ObexHeader ObexHeader::fromUint8(std::uint8_t id, std::uint8_t value) {
  ObexHeader header(id, ObexValueKind::kUint8);
  header.number_ = value;
  return header;
}

ObexHeader ObexHeader::fromUint32(std::uint8_t id, std::uint32_t value) {
  ObexHeader header(id, ObexValueKind::kUint32);
  header.number_ = value;
  return header;
}

// The value kind must match the encoding, so a header built with a factory that does not fit its
// identifier is invalid. Unicode values must also have an even byte count.
bool ObexHeader::valid() const {
  switch (encoding()) {
    case ObexHeaderEncoding::kUnicode:
      return kind_ == ObexValueKind::kBytes && bytes_.size() <= kMaxSequenceValueSize &&
             bytes_.size() % 2 == 0;
    case ObexHeaderEncoding::kBytes:
      return kind_ == ObexValueKind::kBytes && bytes_.size() <= kMaxSequenceValueSize;
    case ObexHeaderEncoding::kUint8:
      return kind_ == ObexValueKind::kUint8;
    case ObexHeaderEncoding::kUint32:
      return kind_ == ObexValueKind::kUint32;
  }
  return false;
}

std::size_t ObexHeader::encodedSize() const {
  switch (encoding()) {
    case ObexHeaderEncoding::kUint8:
      return 2;
    case ObexHeaderEncoding::kUint32:
      return 5;
    default:
      return kSequencePrefixSize + bytes_.size();
  }
}

void ObexHeader::appendTo(std::vector<std::uint8_t>& out) const {
  out.push_back(id_);
  switch (encoding()) {
    case ObexHeaderEncoding::kUint8:
      out.push_back(static_cast<std::uint8_t>(number_));
      break;
    case ObexHeaderEncoding::kUint32:
      appendBigEndian32(out, number_);
      break;
    default:
      // The length includes the prefix, so a 10-byte value is written as 13. The cast only fits
      // for headers that pass valid().
      appendBigEndian16(out, static_cast<std::uint16_t>(kSequencePrefixSize + bytes_.size()));
      out.insert(out.end(), bytes_.begin(), bytes_.end());
      break;
  }
}

bool ObexHeader::operator==(const ObexHeader& other) const {
  return id_ == other.id_ && kind_ == other.kind_ && bytes_ == other.bytes_ &&
         number_ == other.number_;
}

ObexHeader ObexHeaderView::toHeader() const {
  switch (encoding()) {
    case ObexHeaderEncoding::kUint8:
      return ObexHeader::fromUint8(id, static_cast<std::uint8_t>(number));
    case ObexHeaderEncoding::kUint32:
      return ObexHeader::fromUint32(id, number);
    default:
      // Copies the bytes, so the header stays usable after the decode buffer is gone.
      return ObexHeader::fromBytes(id, std::vector<std::uint8_t>(data, data + size));
  }
}

ObexDecodeResult decodeHeader(const std::uint8_t* data, std::size_t size, ObexHeaderView& out) {
  ObexDecodeResult result;
  if (size < 1) {
    result.error = ObexParseError::kTruncatedHeader;
    return result;
  }
  // Reached only once a byte is present. Empty input leaves `out` as it was.
  out = ObexHeaderView();
  out.id = data[0];
  const ObexHeaderEncoding encoding = out.encoding();
  if (isSequence(encoding)) {
    if (size < kSequencePrefixSize) {
      result.error = ObexParseError::kTruncatedHeader;
      return result;
    }
    const std::size_t length = readBigEndian16(data + 1);
    // A length below 3 cannot even cover its own prefix.
    if (length < kSequencePrefixSize) {
      result.error = ObexParseError::kBadHeaderLength;
      return result;
    }
    // A length that claims more than the bytes given is rejected instead of being read past the
    // buffer.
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
  // The identifier byte plus one or four value bytes.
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
