#pragma once

// Application parameters: the tag-length-value triples that MAP and PBAP carry inside an OBEX
// Application Parameters header. Values are kept in wire form (big-endian) from construction
// on, so the header can copy them as they stand.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace veltramonic {

class ObexApplicationParameter {
 public:
  virtual ~ObexApplicationParameter() = default;

  uint8_t getTag() const { return tag_; }
  // The number of value bytes; a triple's length field is one byte.
  virtual uint8_t getLength() const = 0;
  virtual const uint8_t* getValue() const = 0;

 protected:
  explicit ObexApplicationParameter(uint8_t tag) : tag_(tag) {}

 private:
  const uint8_t tag_;
};

// An unsigned number of 1, 2, 4 or 8 bytes.
template <class T>
class ObexNumberApplicationParameter : public ObexApplicationParameter {
 public:
  using ValueType = T;

  ObexNumberApplicationParameter(uint8_t tag, T value) : ObexApplicationParameter(tag) {
    for (size_t i = 0; i < sizeof(T); ++i) {
      wire_[i] = static_cast<uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
    }
  }

  uint8_t getLength() const override { return sizeof(T); }
  const uint8_t* getValue() const override { return wire_.data(); }

  // The value in host order.
  T value() const {
    T result = 0;
    for (uint8_t byte : wire_) {
      result = static_cast<T>((static_cast<uint64_t>(result) << 8) | byte);
    }
    return result;
  }

 private:
  std::array<uint8_t, sizeof(T)> wire_{};
};

using ObexByteApplicationParameter = ObexNumberApplicationParameter<uint8_t>;
using ObexShortApplicationParameter = ObexNumberApplicationParameter<uint16_t>;
using ObexIntApplicationParameter = ObexNumberApplicationParameter<uint32_t>;
using ObexDwordLongApplicationParameter = ObexNumberApplicationParameter<uint64_t>;

// Text without a terminating NUL. A triple cannot hold more than 255 bytes: a longer text is
// cut there (back to the start of a UTF-8 character) and a warning is logged, because a
// search value cut anywhere else would match the wrong entries.
class ObexStringApplicationParameter : public ObexApplicationParameter {
 public:
  using ValueType = std::string;
  static constexpr size_t kMaxLength = 255;

  ObexStringApplicationParameter(uint8_t tag, std::string value);

  uint8_t getLength() const override { return static_cast<uint8_t>(value_.size()); }
  const uint8_t* getValue() const override {
    return reinterpret_cast<const uint8_t*>(value_.data());
  }
  const std::string& value() const { return value_; }

 private:
  std::string value_;
};

}  // namespace veltramonic
