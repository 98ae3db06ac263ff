#include "core/common/text_encoding.h"

#include <gtest/gtest.h>

namespace veltramonic {
namespace {

TEST(TextEncoding, Utf16RoundTrips) {
  const std::u16string cases[] = {
      u"",
      u"plain",
      u"\u00e9\u4e2d",
      u"a\U0001F600b",                       // surrogate pair
      std::u16string(1, 0xD800),             // lone high surrogate
      std::u16string(1, 0xDC00),             // lone low surrogate
      std::u16string{0xDC00, 0xD800, u'x'},  // reversed pair stays two units
  };
  for (const auto& text : cases) {
    EXPECT_EQ(wideToUtf16(utf16ToWide(text)), text);
  }
}

TEST(TextEncoding, SurrogatePairsBecomeOneCodePoint) {
  const std::wstring wide = utf16ToWide(u"a\U0001F600b");
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(static_cast<char32_t>(wide[1]), U'\U0001F600');
  EXPECT_EQ(utf16ToWide(static_cast<const char16_t*>(nullptr)), L"");
}

TEST(TextEncoding, Utf8) {
  EXPECT_EQ(wideToUtf8(L"\u00e9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8ToWide("\xC3\xA9\xF0\x9F\x98\x80"), L"\u00e9\U0001F600");
  const std::wstring lone(1, static_cast<wchar_t>(0xD800));
  EXPECT_EQ(utf8ToWide(wideToUtf8(lone)), lone);
  // Broken input: each bad byte becomes U+FFFD, nothing is read past the end.
  EXPECT_EQ(utf8ToWide("a\xC3"), L"a\uFFFD");
  EXPECT_EQ(utf8ToWide("\xFF"
                       "b"),
            L"\uFFFDb");
  EXPECT_EQ(utf8ToWide("\xC0\x80"), L"\uFFFD\uFFFD");  // overlong NUL
  EXPECT_EQ(widenBytes("a_\xE9"), L"a_\u00e9");
}

// Code points from U+10000 up take surrogate pairs or four UTF-8 bytes; above U+10FFFF there is
// no encoding, so they become U+FFFD both ways.
TEST(TextEncoding, SupplementaryPlanesAndBeyond) {
  struct Case {
    char32_t codePoint;
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {0xFFFF, u"\uFFFF", "\xEF\xBF\xBF"},              // last of the BMP
      {0x10000, {0xD800, 0xDC00}, "\xF0\x90\x80\x80"},  // first beyond it
      {0x1F600, {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {0x10FFFF, {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},  // last code point
      {0x110000, u"\uFFFD", "\xEF\xBF\xBD"},             // first past it
      {0x7FFFFFFF, u"\uFFFD", "\xEF\xBF\xBD"},
      {static_cast<char32_t>(-1), u"\uFFFD", "\xEF\xBF\xBD"},  // a negative wchar_t
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.codePoint));
    const std::wstring wide(1, static_cast<wchar_t>(c.codePoint));
    EXPECT_EQ(wideToUtf16(wide), c.utf16);
    EXPECT_EQ(wideToUtf8(wide), c.utf8);
    if (c.codePoint <= 0x10FFFF) {
      EXPECT_EQ(utf16ToWide(c.utf16), wide);
      EXPECT_EQ(utf8ToWide(c.utf8), wide);
    }
  }
}

TEST(TextEncoding, Utf8BeyondTheLastCodePointIsReplaced) {
  // Well-formed four-byte sequences for U+110000 and U+1FFFFF, a five-byte lead, and an
  // overlong U+FFFF: every byte becomes one U+FFFD, and the text after them survives.
  EXPECT_EQ(utf8ToWide("\xF4\x90\x80\x80z"), L"\uFFFD\uFFFD\uFFFD\uFFFDz");
  EXPECT_EQ(utf8ToWide("\xF7\xBF\xBF\xBF"), L"\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(utf8ToWide("\xF8\x88\x80\x80\x80"), std::wstring(5, L'\uFFFD'));
  EXPECT_EQ(utf8ToWide("\xF0\x8F\xBF\xBF"), std::wstring(4, L'\uFFFD'));
  // A truncated four-byte sequence at the end reads nothing past it.
  EXPECT_EQ(utf8ToWide("a\xF0\x9F\x98"), L"a\uFFFD\uFFFD\uFFFD");
}

// Phone text: whatever the bytes, decoding never throws, never reads past the end, yields at
// most one character per byte, and gives only code points a host can carry.
TEST(TextEncoding, Utf8FromPhonesNeverFailsOnAnyTwoBytes) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string bytes{static_cast<char>(first), static_cast<char>(second)};
      const std::wstring wide = utf8ToWide(bytes);
      ASSERT_GE(wide.size(), 1u);
      ASSERT_LE(wide.size(), 2u);
      for (wchar_t c : wide) {
        ASSERT_LE(static_cast<uint32_t>(c), 0x10FFFFu);
      }
    }
  }
}

TEST(TextEncoding, Utf8CutOverlongAndSurrogateSequences) {
  // Cut inside the text: each byte of the broken sequence is one U+FFFD, the rest survives.
  EXPECT_EQ(utf8ToWide("a\xE2\x82z"), L"a\uFFFD\uFFFDz");
  EXPECT_EQ(utf8ToWide("\xF0\x9F\x98\xF0\x9F\x98\x80"), L"\uFFFD\uFFFD\uFFFD\U0001F600");
  // Overlong forms of "/" and of U+07FF are refused byte by byte.
  EXPECT_EQ(utf8ToWide("\xC0\xAF"), L"\uFFFD\uFFFD");
  EXPECT_EQ(utf8ToWide("\xE0\x9F\xBF"), L"\uFFFD\uFFFD\uFFFD");
  // A continuation byte without a lead.
  EXPECT_EQ(utf8ToWide("\x80x"), L"\uFFFDx");
  // Surrogates written as three bytes each (CESU-8, as some phones write emoji) are kept as
  // code units, so the host receives the pair and reads the character it stands for.
  const std::wstring cesu = utf8ToWide("\xED\xA0\xBD\xED\xB8\x80");
  ASSERT_EQ(cesu.size(), 2u);
  EXPECT_EQ(wideToUtf16(cesu), u"\U0001F600");
}

TEST(TextEncoding, Utf8CutTailIsMeasured) {
  struct Case {
    std::string bytes;
    size_t cut;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"a\xC3", 1},
      {"a\xC3\xA9", 0},  // complete
      {"a\xE2\x82", 2},
      {"a\xF0\x9F\x98", 3},
      {"a\xF0\x9F\x98\x80", 0},
      {"a\x80", 0},  // a stray continuation byte is not a cut sequence
      {"\x80\x80\x80\x80\x80", 0},
      {"a\xC3\xA9\xA9", 0},  // one continuation byte too many
      {"\xFF", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(utf8CutTailLength(c.bytes), c.cut);
  }
}

}  // namespace
}  // namespace veltramonic
