#include "core/bt/obex/obex_application_parameter.h"

#include <utility>

#include "core/common/logging.h"

namespace veltramonic {
namespace {

bool isUtf8Continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The number of bytes of the UTF-8 sequence that `lead` starts, or 0 when it starts none.
size_t utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF8) {
    return 0;
  }
  if (lead >= 0xF0) {
    return 4;
  }
  if (lead >= 0xE0) {
    return 3;
  }
  return lead >= 0xC0 ? 2 : 0;
}

// Where to cut `text` (longer than `limit`) so that no UTF-8 character is split: before a
// character that would run past the limit. Text that is not UTF-8 there is cut at the limit.
size_t cutAtCharacter(const std::string& text, size_t limit) {
  if (!isUtf8Continuation(static_cast<unsigned char>(text[limit]))) {
    return limit;
  }
  for (size_t back = 1; back <= 3 && back <= limit; ++back) {
    const auto byte = static_cast<unsigned char>(text[limit - back]);
    if (!isUtf8Continuation(byte)) {
      const size_t length = utf8SequenceLength(byte);
      return length > back ? limit - back : limit;
    }
  }
  return limit;
}

}  // namespace

ObexStringApplicationParameter::ObexStringApplicationParameter(uint8_t tag, std::string value)
    : ObexApplicationParameter(tag), value_(std::move(value)) {
  if (value_.size() > kMaxLength) {
    const size_t original = value_.size();
    value_.resize(cutAtCharacter(value_, kMaxLength));
    VLT_LOG(kLogWarning, "parameter 0x%02x: %zu bytes do not fit, sending the first %zu",
            static_cast<unsigned>(tag), original, value_.size());
  }
}

}  // namespace veltramonic
