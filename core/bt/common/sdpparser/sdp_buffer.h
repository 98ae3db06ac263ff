#pragma once

// A bounds-checked cursor over SDP bytes. Callers check sizeLeft before every read (and fail
// with InvalidSize when it is short); the integer reader only asserts it.

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace veltramonic {

struct SdpBuffer {
  const uint8_t* data;
  size_t sizeLeft;

  bool has(size_t count) const { return sizeLeft >= count; }
  void advance(size_t count) {
    assert(count <= sizeLeft);
    data += count;
    sizeLeft -= count;
  }
  // The next `count` bytes as a buffer of their own, without moving this one.
  SdpBuffer prefix(size_t count) const { return SdpBuffer{data, count}; }
};

// Reads an unsigned big-endian integer and moves past it.
template <typename INTTYPE>
INTTYPE readBigEndian(SdpBuffer& buff) {
  assert(buff.sizeLeft >= sizeof(INTTYPE));
  INTTYPE value = 0;
  for (size_t i = 0; i < sizeof(INTTYPE); ++i) {
    value = static_cast<INTTYPE>((static_cast<uint64_t>(value) << 8) | buff.data[i]);
  }
  buff.advance(sizeof(INTTYPE));
  return value;
}

}  // namespace veltramonic
