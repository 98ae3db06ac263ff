#pragma once

// Checks the listing targets share: what a parser hands on is text a host can carry.

#include <cstdint>
#include <cstdlib>
#include <string>

namespace veltramonic::fuzzing {

inline void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

// Every character is a code point (no value beyond U+10FFFF) that the decoder could have made.
inline void checkWide(const std::wstring& text) {
  for (wchar_t c : text) {
    check(static_cast<uint32_t>(c) <= 0x10FFFF);
  }
}

}  // namespace veltramonic::fuzzing
