/*
 * Maps Keyboard/Keypad page usages to text: typedCharacter gives the US-layout character for
 * letter, digit, whitespace and punctuation usages, keyName tries its named and function keys
 * first and then falls back on the unshifted character, and combinationName puts held modifier
 * groups before keyName.
 */
#include "tools/phone/hid/usage_text.h"

#include <cstdio>

namespace veltramonic::phone::hid {

namespace {

// Usages 0x2D to 0x38 (0x32, the non-US hash, types nothing here): unshifted, shifted.
constexpr const char* kPunctuation = "-=[]\\\0;'`,./";
// Both strings are indexed by usage minus 0x2D, so they keep twelve slots in usage order; the
// embedded NUL holds the place of 0x32, which typedCharacter never reads.
constexpr const char* kShiftedPunctuation = "_+{}|\0:\"~<>?";

}  // namespace

std::optional<char> typedCharacter(std::uint16_t usage, bool shift) {
  if (usage >= 0x04 && usage <= 0x1D) {
    // Letters run a to z from 0x04, so 0x06 gives 'c', or 'C' with shift.
    return static_cast<char>((shift ? 'A' : 'a') + (usage - 0x04));
  }
  if (usage >= 0x1E && usage <= 0x27) {
    // The digit row ends with zero: 0x27 reads the last slot, '0' or ')'.
    return (shift ? "!@#$%^&*()" : "1234567890")[usage - 0x1E];
  }
  switch (usage) {
    case 0x28:
      return '\n';
    case 0x2B:
      return '\t';
    case 0x2C:
      return ' ';
    default:
      break;
  }
  if (usage >= 0x2D && usage <= 0x38 && usage != 0x32) {
    return (shift ? kShiftedPunctuation : kPunctuation)[usage - 0x2D];
  }
  return std::nullopt;
}

std::string keyName(std::uint16_t usage) {
  switch (usage) {
    case 0x28:
      return "enter";
    case 0x29:
      return "escape";
    case 0x2A:
      return "backspace";
    case 0x2B:
      return "tab";
    case 0x2C:
      return "space";
    case 0x4C:
      return "delete";
    case 0x4F:
      return "right";
    case 0x50:
      return "left";
    case 0x51:
      return "down";
    case 0x52:
      return "up";
    default:
      break;
  }
  if (usage >= 0x3A && usage <= 0x45) {
    // Function keys start at 0x3A, so 0x3A is "f1" and 0x45 is "f12".
    return "f" + std::to_string(usage - 0x3A + 1);
  }
  if (const std::optional<char> typed = typedCharacter(usage, false)) {
    return std::string(1, *typed);
  }
  char hex[8];
  // Eight bytes hold the widest result, "0xffff" and its terminator.
  std::snprintf(hex, sizeof hex, "0x%02x", usage);
  return hex;
}

std::string combinationName(std::uint8_t modifiers, std::uint16_t usage) {
  std::string name;
  const struct {
    std::uint8_t bits;
    const char* name;
  } kModifiers[] = {{modifier::kLeftCtrl | modifier::kRightCtrl, "ctrl"},
                    {modifier::kShift, "shift"},
                    {modifier::kLeftAlt | modifier::kRightAlt, "alt"},
                    {modifier::kLeftGui | modifier::kRightGui, "gui"}};
  // Each group matches either side's bit, so both ctrl keys held (0x11) still add "ctrl+" once.
  for (const auto& held : kModifiers) {
    if ((modifiers & held.bits) != 0) {
      name += held.name;
      name += '+';
    }
  }
  return name + keyName(usage);
}

}  // namespace veltramonic::phone::hid
