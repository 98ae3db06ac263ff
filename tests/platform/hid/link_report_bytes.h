#pragma once

// Reports as the library's converter sends them in relative mode (see hid_report_descriptor.h),
// written out byte by byte for tests of the link and of the phone that reads them.

#include <cstdint>
#include <vector>

namespace veltramonic::testing {

// Keyboard, id 2: modifiers, a reserved byte, six key slots (one used here).
inline std::vector<std::uint8_t> keyboardReport(std::uint8_t modifiers, std::uint8_t key) {
  return {0xA1, 0x02, modifiers, 0x00, key, 0x00, 0x00, 0x00, 0x00, 0x00};
}

// Relative mouse, id 1: buttons, X and Y (16 bits, little-endian), wheel 0.
inline std::vector<std::uint8_t> relativeReport(std::uint8_t buttons, std::int16_t dx,
                                                std::int16_t dy) {
  const auto x = static_cast<std::uint16_t>(dx);
  const auto y = static_cast<std::uint16_t>(dy);
  return {0xA1,
          0x01,
          buttons,
          static_cast<std::uint8_t>(x & 0xFF),
          static_cast<std::uint8_t>(x >> 8),
          static_cast<std::uint8_t>(y & 0xFF),
          static_cast<std::uint8_t>(y >> 8),
          0x00,
          0x00};
}

}  // namespace veltramonic::testing
