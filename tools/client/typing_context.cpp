/*
 * Maps characters to US-layout key strokes and turns text into key signals for the library's input
 * context. type() and firstUntypable() both go through usKeyStroke, so text that firstUntypable
 * accepts is typed with no character skipped. The mouse and surface methods of the context are
 * stubs that do nothing or report failure. Named keys map to fixed codes.
 */
#include "tools/client/typing_context.h"

namespace veltramonic::client {
namespace {

// This is pressed around every stroke that needs shift; only its vk and scan are used.
constexpr KeyStroke kShift{0x10, 0x2A, false};

// Letters in alphabetical order: their scan codes.
constexpr int kLetterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                  0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                  0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The keys outside the letters: the character unshifted, shifted, and the key.
struct SymbolKey {
  char plain;
  char shifted;
  int vk;
  int scan;
};
constexpr SymbolKey kSymbolKeys[] = {
    {'1', '!', 0x31, 0x02}, {'2', '@', 0x32, 0x03},  {'3', '#', 0x33, 0x04},
    {'4', '$', 0x34, 0x05}, {'5', '%', 0x35, 0x06},  {'6', '^', 0x36, 0x07},
    {'7', '&', 0x37, 0x08}, {'8', '*', 0x38, 0x09},  {'9', '(', 0x39, 0x0A},
    {'0', ')', 0x30, 0x0B}, {'-', '_', 0xBD, 0x0C},  {'=', '+', 0xBB, 0x0D},
    {'[', '{', 0xDB, 0x1A}, {']', '}', 0xDD, 0x1B},  {'\\', '|', 0xDC, 0x2B},
    {';', ':', 0xBA, 0x27}, {'\'', '"', 0xDE, 0x28}, {'`', '~', 0xC0, 0x29},
    {',', '<', 0xBC, 0x33}, {'.', '>', 0xBE, 0x34},  {'/', '?', 0xBF, 0x35},
    {' ', 0, 0x20, 0x39},   {'\n', 0, 0x0D, 0x1C},   {'\t', 0, 0x09, 0x0F},
};

}  // namespace

std::optional<KeyStroke> usKeyStroke(char c) {
  if (c >= 'a' && c <= 'z') {
    // The virtual-key code of a lowercase letter is its uppercase letter, with no shift. For
    // example, 'c' gives vk 'C' and scan kLetterScans[2].
    return KeyStroke{'A' + (c - 'a'), kLetterScans[c - 'a'], false};
  }
  if (c >= 'A' && c <= 'Z') {
    // An uppercase letter is its own virtual-key code, typed with shift.
    return KeyStroke{c, kLetterScans[c - 'A'], true};
  }
  for (const SymbolKey& key : kSymbolKeys) {
    // A shifted value of 0 marks keys with no shifted character, so the extra test keeps a NUL
    // byte from matching them.
    if (c == key.plain || (key.shifted != 0 && c == key.shifted)) {
      // The stroke is shifted only when the shifted form matched. For example, '!' gives the key
      // of '1' with shift.
      return KeyStroke{key.vk, key.scan, c != key.plain};
    }
  }
  return std::nullopt;
}

std::optional<char> firstUntypable(const std::string& text) {
  for (const char c : text) {
    // This is the same lookup type() uses, so callers can reject text that type() would otherwise
    // shorten silently.
    if (!usKeyStroke(c)) {
      return c;
    }
  }
  return std::nullopt;
}

void TypingContext::type(const std::string& text) {
  for (const char c : text) {
    const std::optional<KeyStroke> key = usKeyStroke(c);
    if (!key) {
      // Characters without a key are skipped, not reported.
      continue;
    }
    if (key->shift) {
      // Shift goes down before the key and comes up after it is released, so the key is read as
      // shifted.
      onKeyDown(kShift.vk, kShift.scan);
    }
    onKeyDown(key->vk, key->scan);
    onKeyUp(key->vk, key->scan);
    if (key->shift) {
      onKeyUp(kShift.vk, kShift.scan);
    }
  }
}

// Any named key other than space and control maps to the left Windows key.
int TypingContext::mapVK(int namedKey) {
  switch (namedKey) {
    case NAMED_KEY_SPACE:
      return 0x20;
    case NAMED_KEY_CTRL:
      return 0x11;
    default:
      return 0x5B;  // left Windows key
  }
}

int TypingContext::mapScan(int namedKey) {
  switch (namedKey) {
    case NAMED_KEY_SPACE:
      return 0x39;
    case NAMED_KEY_CTRL:
      return 0x1D;
    default:
      return 0xDB;  // E0 5B, the prefix as bit 7
  }
}

}  // namespace veltramonic::client
