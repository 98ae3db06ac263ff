// Lower-casing for name comparison: the table's mappings, what it leaves alone, and that the
// process locale has no say.

#include "core/bt/pbap/unicode_case.h"

#include <gtest/gtest.h>

#include <clocale>

namespace veltramonic {
namespace {

TEST(UnicodeCase, MapsTheCapitalsOfEachScript) {
  struct Case {
    wchar_t upper;
    wchar_t lower;
  };
  const Case cases[] = {
      {L'A', L'a'},
      {L'Z', L'z'},
      {L'\u00C4', L'\u00E4'},  // Ä
      {L'\u00DE', L'\u00FE'},  // Þ
      {L'\u0141', L'\u0142'},  // Ł (odd block)
      {L'\u0100', L'\u0101'},  // Ā (even block)
      {L'\u0178', L'\u00FF'},  // Ÿ
      {L'\u0130', L'i'},       // İ
      {L'\u01CD', L'\u01CE'},  // Ǎ
      {L'\u0391', L'\u03B1'},
      {L'\u03A3', L'\u03C3'},
      {L'\u0386', L'\u03AC'},  // Α Σ Ά
      {L'\u038F', L'\u03CE'},  // Ώ
      {L'\u0401', L'\u0451'},
      {L'\u0416', L'\u0436'},
      {L'\u042F', L'\u044F'},                                          // Ё Ж Я
      {L'\u0490', L'\u0491'},                                          // Ґ
      {L'\u0531', L'\u0561'},                                          // Ա
      {L'\u10A0', L'\u2D00'},                                          // Ⴀ
      {L'\u1E9E', L'\u00DF'},                                          // ẞ
      {L'\u1EA0', L'\u1EA1'},                                          // Ạ
      {L'\uFF21', L'\uFF41'},                                          // Ａ
      {static_cast<wchar_t>(0x10400), static_cast<wchar_t>(0x10428)},  // Deseret
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(lowerCaseChar(c.upper)), static_cast<uint32_t>(c.lower))
        << std::hex << static_cast<uint32_t>(c.upper);
  }
}

TEST(UnicodeCase, LeavesEverythingElseAlone) {
  const wchar_t unchanged[] = {L'a',      L'0',      L' ',
                               L'@',      L'[',  // around the ASCII capitals
                               L'\u00D7', L'\u00DF', L'\u00E4',
                               L'\u00F7',  // × ß ä ÷
                               L'\u0101', L'\u0142', L'\u03C3',
                               L'\u0436', L'\u0561',  // already lower
                               L'\u03A2',             // the unassigned hole in Greek
                               L'\u4E2D', L'\u05D0', static_cast<wchar_t>(0x1F600)};  // 中 א 😀
  for (const wchar_t c : unchanged) {
    EXPECT_EQ(static_cast<uint32_t>(lowerCaseChar(c)), static_cast<uint32_t>(c))
        << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(UnicodeCase, DoesNotDependOnTheProcessLocale) {
  // A towlower-based lowering would leave these alone in the "C" locale.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  EXPECT_EQ(lowerCase(L"ÄNNE Łukasz ЖАННА Σοφία"), L"änne łukasz жанна σοφία");
}

}  // namespace
}  // namespace veltramonic
