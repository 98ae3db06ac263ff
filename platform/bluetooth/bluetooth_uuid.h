#pragma once

// 128-bit Bluetooth UUIDs (service classes, protocols) in their textual byte order, as they go
// on the wire, and the 16-bit short forms built on the Bluetooth base UUID.

#include <array>
#include <cstdint>

namespace veltramonic {
namespace platform {

using BluetoothUuid = std::array<std::uint8_t, 16>;

// 00000000-0000-1000-8000-00805F9B34FB: a 16- or 32-bit UUID stands for this with its value in
// the first four bytes.
constexpr BluetoothUuid kBluetoothBaseUuid = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                              0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// The full form of a 16-bit UUID (0x1132 for the MAP access server).
BluetoothUuid fromShortUuid(std::uint16_t shortForm);
// The 16-bit short form of a UUID built on the base UUID, or 0 for any other (a 32-bit short
// form, or a UUID of its own).
std::uint16_t shortUuid(const BluetoothUuid& uuid);

}  // namespace platform
}  // namespace veltramonic
