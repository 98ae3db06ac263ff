#pragma once

// A 128-bit UUID in the platform's GUID layout: three numbers in host order and eight bytes.
// Bluetooth and OBEX send UUIDs big-endian in their textual order; toWire gives that form.

#include <array>
#include <cstdint>
#include <string>

namespace veltramonic {

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  // The 16 bytes of the UUID as written, i.e. network byte order.
  std::array<uint8_t, 16> toWire() const;
  // Lower-case "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
  std::string toString() const;
};

bool operator==(const GUID& a, const GUID& b);
inline bool operator!=(const GUID& a, const GUID& b) {
  return !(a == b);
}

// 00000000-0000-1000-8000-00805F9B34FB: 16- and 32-bit Bluetooth UUIDs are shorthand for this
// with their value in the first field.
constexpr GUID kBluetoothBaseUuid = {
    0x00000000, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};

}  // namespace veltramonic
