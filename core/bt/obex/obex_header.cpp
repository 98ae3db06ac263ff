/*
 * Builds the request headers the transport reads back, each holding its value in the form that
 * getValue exposes.
 */
#include "core/bt/obex/obex_header.h"

#include "core/bt/obex/obex_constants.h"

#include <utility>

namespace veltramonic {

std::vector<uint8_t> ObexHeader::copyValue() const {
  const uint8_t* value = nullptr;
  getValue(&value);
  const uint32_t length = getLength();
  // A null value or a zero length copies to an empty vector.
  if (value == nullptr || length == 0) {
    return {};
  }
  return std::vector<uint8_t>(value, value + length);
}

ObexTargetHeader::ObexTargetHeader(const GUID& target)
    : ObexHeader(kObexHeaderTarget), target_(target), wire_(target.toWire()) {}

ObexTypeHeader::ObexTypeHeader(const char* type)
    : ObexHeader(kObexHeaderType), type_(type != nullptr ? type : "") {}

ObexApplicationParametersHeader::ObexApplicationParametersHeader(
    const ObexApplicationParameterList& parameters)
    : ObexHeader(kObexHeaderApplicationParameters) {
  // The first pass sizes the buffer so the second appends without reallocating. Example: a
  // one-byte value under tag 0x01 and a two-byte value under tag 0x02 take (2+1)+(2+2) = 7 bytes.
  size_t total = 0;
  for (const auto& parameter : parameters) {
    if (parameter) {
      total += 2 + parameter->getLength();
    }
  }
  buffer_.reserve(total);
  for (const auto& parameter : parameters) {
    if (!parameter) {
      continue;
    }
    const uint8_t length = parameter->getLength();
    const uint8_t* value = parameter->getValue();
    // Each triple is the tag, a length byte, then the value, which is already in wire order.
    buffer_.push_back(parameter->getTag());
    buffer_.push_back(length);
    buffer_.insert(buffer_.end(), value, value + length);
  }
}

// A null pointer forces the length to 0, so getLength never promises bytes that are not there.
ObexBodyHeader::ObexBodyHeader(const uint8_t* data, uint32_t length)
    : ObexHeader(kObexHeaderBody), data_(data), length_(data != nullptr ? length : 0) {}

// data_ and length_ read shared_, which is initialised first because it is declared before them.
ObexBodyHeader::ObexBodyHeader(SharedBytes bytes)
    : ObexHeader(kObexHeaderBody),
      shared_(std::move(bytes)),
      data_(shared_ ? shared_->data() : nullptr),
      length_(shared_ ? static_cast<uint32_t>(shared_->size()) : 0) {}

ObexLengthHeader::ObexLengthHeader(uint32_t length)
    : ObexHeader(kObexHeaderLength), length_(length) {}

}  // namespace veltramonic
