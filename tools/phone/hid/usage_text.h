#pragma once

// What a keyboard usage (HID Usage Tables, Keyboard/Keypad page) means to the phone's user:
// the character it types on a US layout, and its name in a key combination.

#include <cstdint>
#include <optional>
#include <string>

namespace veltramonic::phone::hid {

// Modifier bits as the keyboard report's first byte holds them (usages E0 to E7).
namespace modifier {
constexpr std::uint8_t kLeftCtrl = 0x01;
constexpr std::uint8_t kLeftShift = 0x02;
constexpr std::uint8_t kLeftAlt = 0x04;
constexpr std::uint8_t kLeftGui = 0x08;
constexpr std::uint8_t kRightCtrl = 0x10;
constexpr std::uint8_t kRightShift = 0x20;
constexpr std::uint8_t kRightAlt = 0x40;
constexpr std::uint8_t kRightGui = 0x80;
constexpr std::uint8_t kShift = kLeftShift | kRightShift;
}  // namespace modifier

// The character typed, or nothing for a key that types none (arrows, function keys).
std::optional<char> typedCharacter(std::uint16_t usage, bool shift);
// "a", "1", "space", "enter", "left", "f5", or "0x65" for keys without a name here.
std::string keyName(std::uint16_t usage);
// "ctrl+alt+delete": the held modifiers (left and right alike) in the order ctrl, shift, alt,
// gui, then the key.
std::string combinationName(std::uint8_t modifiers, std::uint16_t usage);

}  // namespace veltramonic::phone::hid
