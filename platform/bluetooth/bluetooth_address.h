#pragma once

// Bluetooth device addresses as the platform layer carries them: a 48-bit number whose most
// significant byte is the one written first, so "00:11:22:33:44:55" is 0x001122334455.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace veltramonic {
namespace platform {

constexpr std::size_t kBluetoothAddressSize = 6;
using BluetoothAddressBytes = std::array<std::uint8_t, kBluetoothAddressSize>;

// The value of a hex digit of either case, or -1 for any other character.
int hexDigitValue(char32_t c);

// The six bytes in written order (the most significant first), and back; bits above the low 48
// are ignored.
BluetoothAddressBytes bluetoothAddressBytes(std::uint64_t address);
std::uint64_t bluetoothAddressValue(const BluetoothAddressBytes& bytes);

// Exactly "XX:XX:XX:XX:XX:XX" with hex digits of either case; nullopt for anything else.
std::optional<std::uint64_t> parseBluetoothAddress(const std::string& text);
// Upper-case "XX:XX:XX:XX:XX:XX".
std::string formatBluetoothAddress(std::uint64_t address);

}  // namespace platform
}  // namespace veltramonic
