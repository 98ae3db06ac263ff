#pragma once

// The line-level rules of the vCard parser, each a hand-written linear scan. The rules were
// first stated as ECMAScript regular expressions over 8-bit text; each function names the
// expression whose behaviour it keeps. A backtracking regex engine recurses per character and
// overflows the stack on a folded photo line of a few hundred kilobytes; these scans do not.

#include <string>
#include <string_view>
#include <vector>

namespace veltramonic {
namespace vcard {

// The blanks of ECMAScript's \s over 8-bit text in the "C" locale.
inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits one card's text into its logical lines, unfolded and cleaned:
//  1. split at "\r\n(?=\S)"; when that gives exactly one piece, split it at "[\r\n](?=\S)";
//  2. in each line replace "^item\d+\.|\r\n\s*|\r\s*|\n\s*" with nothing (a group prefix, each
//     fold with every blank after it, the line end);
//  3. in a line that begins with "FN:", replace "\," with "," and then "\;" with ";".
// As with a regex token split, a last piece that would be empty is not a line.
std::vector<std::string> splitCardLines(std::string_view text);

// The property name of a line: the line with "(:|;).*" replaced by nothing.
std::string_view propertyName(std::string_view line);

// Splits at every ':' that is not followed by "//" (":(?!//)"), as a regex token split: empty
// pieces inside are kept, an empty last piece is not.
std::vector<std::string_view> splitValuePieces(std::string_view line);

// Splits at every occurrence of the separator, keeping every piece (empty ones too).
std::vector<std::string_view> splitAll(std::string_view text, char separator);

}  // namespace vcard
}  // namespace veltramonic
