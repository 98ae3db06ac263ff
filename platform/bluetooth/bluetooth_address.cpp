/*
 * Converts 48-bit Bluetooth addresses between their number, their six bytes in written order, and
 * "XX:XX:XX:XX:XX:XX" text; parsing fills the bytes and folds them through bluetoothAddressValue,
 * while formatting splits them with bluetoothAddressBytes, so parse and format round-trip.
 */
#include "platform/bluetooth/bluetooth_address.h"

namespace veltramonic {
namespace platform {

int hexDigitValue(char32_t c) {
  if (c >= U'0' && c <= U'9') {
    return static_cast<int>(c - U'0');
  }
  if (c >= U'a' && c <= U'f') {
    return static_cast<int>(c - U'a') + 10;
  }
  if (c >= U'A' && c <= U'F') {
    return static_cast<int>(c - U'A') + 10;
  }
  return -1;
}

BluetoothAddressBytes bluetoothAddressBytes(std::uint64_t address) {
  BluetoothAddressBytes bytes{};
  for (std::size_t i = 0; i < kBluetoothAddressSize; ++i) {
    // Byte 0 takes bits 40–47: for 0x001122334455, i=0 shifts by 40 giving 0x00 and i=5 shifts by
    // 0 giving 0x55; the cast keeps only the low 8 bits.
    bytes[i] = static_cast<std::uint8_t>(address >> (8 * (kBluetoothAddressSize - 1 - i)));
  }
  return bytes;
}

std::uint64_t bluetoothAddressValue(const BluetoothAddressBytes& bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes) {
    value = (value << 8) | byte;
  }
  return value;
}

std::optional<std::uint64_t> parseBluetoothAddress(const std::string& text) {
  // 17 characters: a ':' after each pair of digits but the last.
  if (text.size() != 3 * kBluetoothAddressSize - 1) {
    return std::nullopt;
  }
  BluetoothAddressBytes bytes{};
  for (std::size_t i = 0; i < kBluetoothAddressSize; ++i) {
    const int high = hexDigitValue(static_cast<unsigned char>(text[3 * i]));
    const int low = hexDigitValue(static_cast<unsigned char>(text[3 * i + 1]));
    // A ':' is required only after the first five pairs, because the sixth pair ends the
    // 17-character string.
    if (high < 0 || low < 0 || (i + 1 < kBluetoothAddressSize && text[3 * i + 2] != ':')) {
      return std::nullopt;
    }
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bluetoothAddressValue(bytes);
}

std::string formatBluetoothAddress(std::uint64_t address) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(3 * kBluetoothAddressSize - 1);
  for (std::uint8_t byte : bluetoothAddressBytes(address)) {
    if (!text.empty()) {
      text.push_back(':');
    }
    // High nibble first, so byte 0x4A is written as "4A".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace platform
}  // namespace veltramonic
