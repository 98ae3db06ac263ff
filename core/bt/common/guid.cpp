/*
 * Turns a GUID into its big-endian wire bytes or lower-case text, and compares two GUIDs field by
 * field.
 */
#include "core/bt/common/guid.h"

#include <cstdio>
#include <cstring>

namespace veltramonic {

std::array<uint8_t, 16> GUID::toWire() const {
  std::array<uint8_t, 16> wire{};
  // Most significant byte first; e.g. Data1 0x0000110A gives wire bytes 00 00 11 0A.
  wire[0] = static_cast<uint8_t>(Data1 >> 24);
  wire[1] = static_cast<uint8_t>(Data1 >> 16);
  wire[2] = static_cast<uint8_t>(Data1 >> 8);
  wire[3] = static_cast<uint8_t>(Data1);
  wire[4] = static_cast<uint8_t>(Data2 >> 8);
  wire[5] = static_cast<uint8_t>(Data2);
  wire[6] = static_cast<uint8_t>(Data3 >> 8);
  wire[7] = static_cast<uint8_t>(Data3);
  // Data4 already holds bytes in textual order, so it is copied unchanged.
  std::memcpy(&wire[8], Data4, sizeof(Data4));
  return wire;
}

std::string GUID::toString() const {
  // Thirty-six characters plus the terminating null.
  char text[37];
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(Data1), static_cast<unsigned>(Data2),
                static_cast<unsigned>(Data3), Data4[0], Data4[1], Data4[2], Data4[3], Data4[4],
                Data4[5], Data4[6], Data4[7]);
  return text;
}

bool operator==(const GUID& a, const GUID& b) {
  // Data4 is compared byte for byte over all eight bytes.
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof(a.Data4)) == 0;
}

}  // namespace veltramonic
