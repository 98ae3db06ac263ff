#pragma once

// One OBEX header: an identifier whose top two bits fix how its value is carried (IrOBEX 1.2,
// 2.1), and that value. ObexWireHeader owns its value and is what callers build requests from;
// ObexWireHeaderView is what the decoder yields, pointing into the received packet without copying.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/obex/obex_parse_error.h"

namespace veltramonic {
namespace platform {

// The encoding named by an identifier's top two bits.
enum class ObexHeaderEncoding : std::uint8_t {
  kUnicode = 0x00,  // UTF-16BE text ending in a NUL pair, after a 16-bit length
  kBytes = 0x40,    // a byte sequence, after a 16-bit length
  kUint8 = 0x80,    // one byte
  kUint32 = 0xC0,   // four bytes, big-endian
};

inline ObexHeaderEncoding encodingOf(std::uint8_t id) {
  return static_cast<ObexHeaderEncoding>(id & 0xC0);
}

// The kind of value a caller hands over. The numbering is the one the library's header objects
// report (0 byte sequence, 1 four-byte integer, 2 single byte), so it converts one to one.
enum class ObexWireValueKind : std::uint8_t {
  kBytes = 0,
  kUint32 = 1,
  kUint8 = 2,
};

// Bytes owned elsewhere and shared rather than copied: `data` keeps its owner alive (an
// aliasing shared_ptr), so a body handed in stays valid for as long as any packet points at it.
struct ObexSharedBytes {
  std::shared_ptr<const std::uint8_t> data;
  std::size_t size = 0;

  // Takes the vector over without copying it.
  static ObexSharedBytes adopt(std::vector<std::uint8_t> bytes);
};

class ObexWireHeader {
 public:
  // A text or byte-sequence header. Text is given already encoded: UTF-16BE with its NUL pair.
  static ObexWireHeader fromBytes(std::uint8_t id, std::vector<std::uint8_t> value);
  // A Body or End-of-Body header over shared bytes, of any size: the request builder cuts it
  // into packets that point into it, so a large body is never copied. bytes() is empty.
  static ObexWireHeader fromSharedBody(std::uint8_t id, ObexSharedBytes body);
  static ObexWireHeader fromUint8(std::uint8_t id, std::uint8_t value);
  static ObexWireHeader fromUint32(std::uint8_t id, std::uint32_t value);

  std::uint8_t id() const { return id_; }
  ObexHeaderEncoding encoding() const { return encodingOf(id_); }
  ObexWireValueKind kind() const { return kind_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& mutableBytes() { return bytes_; }
  // Set for a header made by fromSharedBody.
  const ObexSharedBytes* sharedBody() const { return shared_.data ? &shared_ : nullptr; }
  std::uint8_t uint8() const { return static_cast<std::uint8_t>(number_); }
  std::uint32_t uint32() const { return number_; }

  // The value kind agrees with the identifier's encoding, a sequence fits the 16-bit length
  // and text is a whole number of UTF-16 units. Only valid headers can be encoded.
  bool valid() const;
  std::size_t encodedSize() const;
  void appendTo(std::vector<std::uint8_t>& out) const;

  bool operator==(const ObexWireHeader& other) const;
  bool operator!=(const ObexWireHeader& other) const { return !(*this == other); }

 private:
  ObexWireHeader(std::uint8_t id, ObexWireValueKind kind) : id_(id), kind_(kind) {}

  const std::uint8_t* valueData() const {
    return shared_.data ? shared_.data.get() : bytes_.data();
  }
  std::size_t valueSize() const { return shared_.data ? shared_.size : bytes_.size(); }

  std::uint8_t id_;
  ObexWireValueKind kind_;
  std::vector<std::uint8_t> bytes_;
  ObexSharedBytes shared_;
  std::uint32_t number_ = 0;
};

using ObexWireHeaderList = std::vector<ObexWireHeader>;

// A received header. For text and byte sequences `data`/`size` point into the packet buffer
// (valid while it is); for the two integer encodings `number` holds the value.
struct ObexWireHeaderView {
  std::uint8_t id = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint32_t number = 0;

  ObexHeaderEncoding encoding() const { return encodingOf(id); }
  ObexWireHeader toHeader() const;
};

// Decodes the header at the start of `data` (of `size` bytes: what is left of the packet).
// On success `consumed` is the header's encoded size; nothing past `size` is read.
ObexDecodeResult decodeHeader(const std::uint8_t* data, std::size_t size, ObexWireHeaderView& out);

// Big-endian helpers shared by the codecs.
inline std::uint16_t readBigEndian16(const std::uint8_t* data) {
  return static_cast<std::uint16_t>((data[0] << 8) | data[1]);
}
inline std::uint32_t readBigEndian32(const std::uint8_t* data) {
  return (static_cast<std::uint32_t>(data[0]) << 24) | (static_cast<std::uint32_t>(data[1]) << 16) |
         (static_cast<std::uint32_t>(data[2]) << 8) | data[3];
}
inline void appendBigEndian16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
inline void appendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace platform
}  // namespace veltramonic
