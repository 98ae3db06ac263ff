#include "core/bt/pbap/unicode_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace veltramonic {
namespace {

// How a run of upper-case characters maps: every character by a fixed offset, or (in the
// alternating blocks) only those of the given parity, each to its successor.
enum class Rule : uint8_t { kOffset, kEvenToNext, kOddToNext };

struct Range {
  char32_t first;
  char32_t last;
  Rule rule;
  int32_t delta;  // for kOffset
};

// Sorted by `first`, without overlaps.
constexpr Range kRanges[] = {
    {0x0041, 0x005A, Rule::kOffset, 32},     // Basic Latin
    {0x00C0, 0x00D6, Rule::kOffset, 32},     // Latin-1 (U+00D7 is the multiplication sign)
    {0x00D8, 0x00DE, Rule::kOffset, 32},     //
    {0x0100, 0x012F, Rule::kEvenToNext, 0},  // Latin Extended-A
    {0x0130, 0x0130, Rule::kOffset, -199},   // capital I with dot above -> i
    {0x0132, 0x0137, Rule::kEvenToNext, 0},  //
    {0x0139, 0x0148, Rule::kOddToNext, 0},   //
    {0x014A, 0x0177, Rule::kEvenToNext, 0},  //
    {0x0178, 0x0178, Rule::kOffset, -121},   // Y with diaeresis -> U+00FF
    {0x0179, 0x017E, Rule::kOddToNext, 0},   //
    {0x01CD, 0x01DC, Rule::kOddToNext, 0},   // Latin Extended-B, the regular parts
    {0x01DE, 0x01EF, Rule::kEvenToNext, 0},  //
    {0x01F8, 0x021F, Rule::kEvenToNext, 0},  //
    {0x0222, 0x0233, Rule::kEvenToNext, 0},  //
    {0x0386, 0x0386, Rule::kOffset, 38},     // Greek with tonos
    {0x0388, 0x038A, Rule::kOffset, 37},     //
    {0x038C, 0x038C, Rule::kOffset, 64},     //
    {0x038E, 0x038F, Rule::kOffset, 63},     //
    {0x0391, 0x03A1, Rule::kOffset, 32},     // Greek
    {0x03A3, 0x03AB, Rule::kOffset, 32},     //
    {0x03D8, 0x03EF, Rule::kEvenToNext, 0},  // Greek archaic and Coptic letters
    {0x0400, 0x040F, Rule::kOffset, 80},     // Cyrillic
    {0x0410, 0x042F, Rule::kOffset, 32},     //
    {0x0460, 0x0481, Rule::kEvenToNext, 0},  //
    {0x048A, 0x04BF, Rule::kEvenToNext, 0},  //
    {0x04C0, 0x04C0, Rule::kOffset, 15},     //
    {0x04C1, 0x04CE, Rule::kOddToNext, 0},   //
    {0x04D0, 0x052F, Rule::kEvenToNext, 0},  //
    {0x0531, 0x0556, Rule::kOffset, 48},     // Armenian
    {0x10A0, 0x10C5, Rule::kOffset, 7264},   // Georgian Asomtavruli -> Nuskhuri
    {0x1E00, 0x1E95, Rule::kEvenToNext, 0},  // Latin Extended Additional
    {0x1E9E, 0x1E9E, Rule::kOffset, -7615},  // capital sharp s -> U+00DF
    {0x1EA0, 0x1EFF, Rule::kEvenToNext, 0},  // Vietnamese
    {0x1F08, 0x1F0F, Rule::kOffset, -8},     // Greek Extended
    {0x1F18, 0x1F1D, Rule::kOffset, -8},     //
    {0x1F28, 0x1F2F, Rule::kOffset, -8},     //
    {0x1F38, 0x1F3F, Rule::kOffset, -8},     //
    {0x1F48, 0x1F4D, Rule::kOffset, -8},     //
    {0x1F59, 0x1F59, Rule::kOffset, -8},     //
    {0x1F5B, 0x1F5B, Rule::kOffset, -8},     //
    {0x1F5D, 0x1F5D, Rule::kOffset, -8},     //
    {0x1F5F, 0x1F5F, Rule::kOffset, -8},     //
    {0x1F68, 0x1F6F, Rule::kOffset, -8},     //
    {0x2160, 0x216F, Rule::kOffset, 16},     // Roman numerals
    {0x24B6, 0x24CF, Rule::kOffset, 26},     // circled letters
    {0x2C00, 0x2C2F, Rule::kOffset, 48},     // Glagolitic
    {0xA640, 0xA66D, Rule::kEvenToNext, 0},  // Cyrillic Extended-B
    {0xA680, 0xA69B, Rule::kEvenToNext, 0},  //
    {0xA722, 0xA72F, Rule::kEvenToNext, 0},  // Latin Extended-D
    {0xA732, 0xA76F, Rule::kEvenToNext, 0},  //
    {0xFF21, 0xFF3A, Rule::kOffset, 32},     // full-width Latin
    {0x10400, 0x10427, Rule::kOffset, 40},   // Deseret
    {0x104B0, 0x104D3, Rule::kOffset, 40},   // Osage
    {0x10C80, 0x10CB2, Rule::kOffset, 64},   // Old Hungarian
    {0x118A0, 0x118BF, Rule::kOffset, 32},   // Warang Citi
    {0x1E900, 0x1E921, Rule::kOffset, 34},   // Adlam
};

}  // namespace

wchar_t lowerCaseChar(wchar_t c) {
  const char32_t code = static_cast<char32_t>(c);
  if (code < 0x41) {
    return c;
  }
  const Range* end = std::end(kRanges);
  // The last range that starts at or before `code`.
  const Range* range =
      std::upper_bound(std::begin(kRanges), end, code,
                       [](char32_t value, const Range& r) { return value < r.first; });
  if (range == std::begin(kRanges)) {
    return c;
  }
  --range;
  if (code > range->last) {
    return c;
  }
  switch (range->rule) {
    case Rule::kOffset:
      return static_cast<wchar_t>(static_cast<int64_t>(code) + range->delta);
    case Rule::kEvenToNext:
      return code % 2 == 0 ? static_cast<wchar_t>(code + 1) : c;
    case Rule::kOddToNext:
      return code % 2 == 1 ? static_cast<wchar_t>(code + 1) : c;
  }
  return c;
}

std::wstring lowerCase(const std::wstring& text) {
  std::wstring lowered(text.size(), L'\0');
  std::transform(text.begin(), text.end(), lowered.begin(), lowerCaseChar);
  return lowered;
}

}  // namespace veltramonic
