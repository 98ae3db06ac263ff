/*
 * Implements the shared conversions without state: hex both ways, the control channel's percent
 * escaping and its reverse, and UTF-8 to and from big-endian UTF-16 with surrogate pairs. Only hex
 * decoding rejects input, with nullopt; the other decoders pass odd input through or replace it.
 */
#include "tools/phone/wire_text.h"

#include <cstdio>

namespace veltramonic::phone {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Picks 1 to 4 bytes by the code point's range; U+00E9 gives 0xC3 (0xC0|0x03) and 0xA9
// (0x80|0x29).
void appendUtf8(std::string& text, std::uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string hexOf(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::optional<Bytes> bytesFromHex(const std::string& text) {
  // An odd count cannot form whole bytes, so "abc" gives nullopt while "0A1b" gives {0x0a, 0x1b}.
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::string escapeValue(const std::string& value) {
  std::string text;
  for (const unsigned char c : value) {
    // Space, control bytes, DEL and every byte from 0x80 up become lowercase %XX, as do '%' and
    // '='; "a b=c" becomes "a%20b%3dc". Escaping '%' itself is what lets unescapeValue restore the
    // text exactly.
    if (c < '!' || c > '~' || c == '%' || c == '=') {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02x", c);
      text += code;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

std::string unescapeValue(const std::string& value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Both digits must be present, so a trailing "%4" or "%" stays literal.
    if (value[i] == '%' && i + 2 < value.size() && hexDigit(value[i + 1]) >= 0 &&
        hexDigit(value[i + 2]) >= 0) {
      text += static_cast<char>(hexDigit(value[i + 1]) << 4 | hexDigit(value[i + 2]));
      i += 2;
    } else {
      text += value[i];
    }
  }
  return text;
}

Bytes utf16FromUtf8(const std::string& text) {
  Bytes units;
  auto put = [&units](std::uint32_t unit) {
    units.push_back(static_cast<std::uint8_t>(unit >> 8));
    units.push_back(static_cast<std::uint8_t>(unit));
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte alone sets how many continuation bytes follow, and the mask keeps its payload
    // bits; E2 82 AC gives 0x2 then 0x82, then 0x20AC.
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    std::uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += extra + 1;
    // Above the BMP the value splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
    // 0xD83D and 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      put(0xD800 | (code >> 10));
      put(0xDC00 | (code & 0x3FF));
    } else {
      put(code);
    }
  }
  // The closing zero unit means even empty text encodes as two zero bytes.
  put(0);
  return units;
}

std::string utf8FromUtf16(const Bytes& units) {
  std::string text;
  // A trailing odd byte is ignored.
  for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
    std::uint32_t unit = static_cast<std::uint32_t>(units[i] << 8 | units[i + 1]);
    if (unit == 0) {
      break;
    }
    // A high surrogate followed by a low one combines and consumes both units; any other surrogate
    // becomes U+FFFD, and the unit after it is read normally.
    if (unit >= 0xD800 && unit < 0xE000) {
      const bool paired = unit < 0xDC00 && i + 3 < units.size() &&
                          ((units[i + 2] << 8 | units[i + 3]) & 0xFC00) == 0xDC00;
      if (!paired) {
        unit = 0xFFFD;
      } else {
        const std::uint32_t low = static_cast<std::uint32_t>(units[i + 2] << 8 | units[i + 3]);
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    appendUtf8(text, unit);
  }
  return text;
}

}  // namespace veltramonic::phone
