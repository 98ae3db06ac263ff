#pragma once

// The line-level rules of the vCard parser, each a hand-written linear scan. The rules were
// first stated as ECMAScript regular expressions over 8-bit text; each function names the
// expression whose behaviour it keeps. A backtracking regex engine recurses per character and
// overflows the stack on a folded photo line of a few hundred kilobytes; these scans do not.

#include <boost/container/small_vector.hpp>
#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

namespace veltramonic {
namespace vcard {

// Pieces of one card or line; a card rarely has more lines than this, so they stay in place.
typedef boost::container::small_vector<std::string_view, 24> Views;

// The blanks of ECMAScript's \s over 8-bit text in the "C" locale.
inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One card's text split into its logical lines, unfolded and cleaned:
//  1. split at "\r\n(?=\S)"; when that gives exactly one piece, split it at "[\r\n](?=\S)";
//  2. in each line replace "^item\d+\.|\r\n\s*|\r\s*|\n\s*" with nothing (a group prefix, each
//     fold with every blank after it, the line end);
//  3. in a line that begins with "FN:", replace "\," with "," and then "\;" with ";".
// As with a regex token split, a last piece that would be empty is not a line. Lines that need
// no change are views of the text, which must outlive this object.
class CardLines {
 public:
  explicit CardLines(std::string_view text);
  CardLines(const CardLines&) = delete;
  CardLines& operator=(const CardLines&) = delete;

  const Views& lines() const { return lines_; }

 private:
  void addLine(std::string_view piece);

  Views lines_;
  std::forward_list<std::string> rewritten_;  // stable storage of the lines that changed
};

// The property name of a line: the line with "(:|;).*" replaced by nothing.
std::string_view propertyName(std::string_view line);

// Splits at every ':' that is not followed by "//" (":(?!//)"), as a regex token split: empty
// pieces inside are kept, an empty last piece is not. Replaces the contents of `pieces`.
void splitValuePieces(std::string_view line, Views& pieces);

// Splits at every occurrence of the separator, keeping every piece (empty ones too). Replaces
// the contents of `pieces`.
void splitAll(std::string_view text, char separator, Views& pieces);

}  // namespace vcard
}  // namespace veltramonic
