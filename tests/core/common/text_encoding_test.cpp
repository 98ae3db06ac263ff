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

}  // namespace
}  // namespace veltramonic
