/*
 * Converts text between UTF-16, UTF-8 and wide strings that hold one code point per element, and
 * also widens raw bytes one per character. Every converter works one code point at a time and
 * reports no errors. Decoders turn what they cannot decode into U+FFFD or carry it through
 * unchanged, and encoders replace values above 0x10FFFF with U+FFFD. utf8CutTailLength looks only
 * at the last four bytes, so a caller can drop a cut-off sequence before decoding.
 */
#include "core/common/text_encoding.h"

namespace veltramonic {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool isHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Range is anything indexable by size_t that yields 16-bit units: a raw pointer or a
// std::u16string. Only a high surrogate directly followed by a low one is combined; any other
// surrogate is copied as its own value.
template <typename Range>
std::wstring decodeUtf16(const Range& units, size_t count) {
  std::wstring out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char32_t c = units[i];
    if (isHighSurrogate(c) && i + 1 < count && isLowSurrogate(units[i + 1])) {
      // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00);
      ++i;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

}  // namespace

std::wstring utf16ToWide(const char16_t* text) {
  if (text == nullptr) {
    return {};
  }
  size_t count = 0;
  while (text[count] != 0) {
    ++count;
  }
  return decodeUtf16(text, count);
}

std::wstring utf16ToWide(const std::u16string& text) {
  return decodeUtf16(text, text.size());
}

std::u16string wideToUtf16(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<char32_t>(wc);
    if (c > kMaxCodePoint) {
      c = kReplacement;
    }
    // The value is split into a surrogate pair: 0x1F600 - 0x10000 = 0xF600, which gives 0xD800 +
    // 0x3D and 0xDC00 + 0x200.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string wideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<char32_t>(wc);
    if (c > kMaxCodePoint) {
      c = kReplacement;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::wstring utf8ToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      c = lead & 0x1F;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      c = lead & 0x0F;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      c = lead & 0x07;
      minimum = 0x10000;
    }
    // Any of these costs one U+FFFD and advances one byte, so the following bytes are decoded
    // afresh: a sequence cut off by the end, a bad continuation byte, an overlong form, or a value
    // above 0x10FFFF. For example, C0 80 gives c = 0, below the minimum of 0x80, so it yields two
    // U+FFFD, because the stray 80 then has length 0.
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid || c < minimum || c > kMaxCodePoint) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += length;
  }
  return out;
}

size_t utf8CutTailLength(const std::string& text) {
  // A sequence is at most four bytes: look back over at most three continuation bytes.
  size_t continuations = 0;
  size_t i = text.size();
  while (i > 0 && continuations < 4) {
    const auto byte = static_cast<unsigned char>(text[i - 1]);
    if ((byte & 0xC0) != 0x80) {
      size_t announced = 0;
      if ((byte & 0xE0) == 0xC0) {
        announced = 2;
      } else if ((byte & 0xF0) == 0xE0) {
        announced = 3;
      } else if ((byte & 0xF8) == 0xF0) {
        announced = 4;
      }
      const size_t present = continuations + 1;
      // For "a" E2 82: 82 counts as one continuation and E2 announces 3 with 2 present, so 2 is
      // returned; with AC appended, 3 are present and 0 is returned.
      return announced > present ? present : 0;
    }
    ++continuations;
    --i;
  }
  return 0;
}

std::wstring widenBytes(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (char c : text) {
    // Going through unsigned char maps bytes 0x80 to 0xFF to U+0080 to U+00FF instead of negative
    // values.
    out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace veltramonic
