/*
 * Checks the vCard line layer: CardLines splits a text into lines, unfolds folded lines and
 * removes group prefixes and FN escapes; propertyName takes the property name of a line; and
 * splitValuePieces and splitAll cut a line into views. The helpers copy each result into plain
 * vectors, so a comparison never depends on the splitter's own storage, and they preload the
 * output with "stale" to show that each call replaces the contents rather than appending to them.
 */
#include "core/bt/pbap/vcard_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltramonic::vcard {
namespace {

typedef std::vector<std::string> Lines;
typedef std::vector<std::string_view> Pieces;

// Copies the lines out while the CardLines object still holds them, since unfolded lines may live
// in its own storage.
Lines splitCardLines(std::string_view text) {
  const CardLines lines(text);
  return Lines(lines.lines().begin(), lines.lines().end());
}

Pieces splitValuePieces(std::string_view line) {
  // Preloaded so that a leftover "stale" entry would show the output being appended to instead of
  // replaced.
  Views pieces{"stale"};
  vcard::splitValuePieces(line, pieces);
  return Pieces(pieces.begin(), pieces.end());
}

Pieces splitAll(std::string_view text, char separator) {
  Views pieces{"stale"};
  vcard::splitAll(text, separator, pieces);
  return Pieces(pieces.begin(), pieces.end());
}

TEST(VCardLines, SplitsUnfoldsAndCleans) {
  struct Case {
    const char* what;
    std::string text;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"CRLF lines, trailing line end dropped",
       "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n",
       {"BEGIN:VCARD", "FN:A", "END:VCARD"}},
      {"LF-only text falls back to single breaks",
       "BEGIN:VCARD\nFN:A\nEND:VCARD\n",
       {"BEGIN:VCARD", "FN:A", "END:VCARD"}},
      {"CR-only text too", "BEGIN:VCARD\rFN:A\rEND:VCARD", {"BEGIN:VCARD", "FN:A", "END:VCARD"}},
      {"a fold drops the break and every blank after it",
       "NOTE:ab\r\n  \tcd\r\nEND:VCARD",
       {"NOTE:abcd", "END:VCARD"}},
      {"blanks before a break stay", "NOTE:ab  \r\n cd\r\nX:1", {"NOTE:ab  cd", "X:1"}},
      {"an empty line is absorbed by the fold rule", "A:1\r\n\r\nB:2", {"A:1", "B:2"}},
      {"a bare LF inside CRLF text joins its lines", "A:1\nB:2\r\nC:3", {"A:1B:2", "C:3"}},
      {"group prefix removed at line start only",
       "item1.TEL:1\r\nX-A:item2.b\r\nitem12.URL:u",
       {"TEL:1", "X-A:item2.b", "URL:u"}},
      {"not a group prefix",
       "item.TEL:1\r\nItem1.TEL:2\r\nitem1TEL:3",
       {"item.TEL:1", "Item1.TEL:2", "item1TEL:3"}},
      {"FN escapes undone, other lines kept",
       "FN:a\\,b\\;c\\n\r\nNOTE:a\\,b",
       {"FN:a,b;c\\n", "NOTE:a\\,b"}},
      {"FN with parameters keeps its escapes",
       "FN;CHARSET=UTF-8:a\\,b",
       {"FN;CHARSET=UTF-8:a\\,b"}},
      {"leading break gives an empty first line", "\r\nA:1", {"", "A:1"}},
      {"empty text", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitCardLines(c.text), c.lines) << c.what;
  }
}

// In "a\\,b" the second backslash and the comma form the "\," that is replaced, which leaves the
// first backslash in front of the comma.
TEST(VCardLines, FnUnescapesEachEscapeOnce) {
  // An escaped backslash is not an escape of its own: each pass replaces once, left to right.
  EXPECT_EQ(splitCardLines("FN:a\\\\,b"), Lines{"FN:a\\,b"});
  EXPECT_EQ(splitCardLines("FN:a\\\\;b"), Lines{"FN:a\\;b"});
}

// The name ends at whichever of ";" or ":" comes first; a line without either is its own name, and
// a leading colon gives an empty name.
TEST(VCardLines, PropertyName) {
  EXPECT_EQ(propertyName("TEL;CELL:1"), "TEL");
  EXPECT_EQ(propertyName("URL:http://x;y"), "URL");
  EXPECT_EQ(propertyName("NOCOLON"), "NOCOLON");
  EXPECT_EQ(propertyName(":x"), "");
}

// Colons split the value, except the one starting a web address. Empty pieces between colons stay,
// a single empty trailing piece does not, and a leading colon gives an empty first piece.
TEST(VCardLines, ValuePiecesKeepTheColonOfAWebAddress) {
  EXPECT_EQ(splitValuePieces("URL;WORK:http://a.b/c"), (Pieces{"URL;WORK", "http://a.b/c"}));
  EXPECT_EQ(splitValuePieces("X-A:a:b"), (Pieces{"X-A", "a", "b"}));
  EXPECT_EQ(splitValuePieces("X-A:a::b"), (Pieces{"X-A", "a", "", "b"}));
  EXPECT_EQ(splitValuePieces("TEL;CELL:"), (Pieces{"TEL;CELL"}));
  EXPECT_EQ(splitValuePieces(":a"), (Pieces{"", "a"}));
  EXPECT_EQ(splitValuePieces("X-A:/"), (Pieces{"X-A", "/"}));
}

TEST(VCardLines, SplitAllKeepsEmptyPieces) {
  // Unlike the value pieces, a trailing empty piece is kept, and an empty text gives one empty
  // piece rather than none.
  EXPECT_EQ(splitAll("TEL;;CELL;", ';'), (Pieces{"TEL", "", "CELL", ""}));
  EXPECT_EQ(splitAll("", ';'), (Pieces{""}));
}

// A folded photo of a megabyte is one line after unfolding: the scan is linear and has no
// recursion (a backtracking regex engine overflows the stack on far less).
TEST(VCardLines, MegabytePropertyLine) {
  std::string text = "BEGIN:VCARD\r\nPHOTO;ENCODING=b:";
  std::string expected = "PHOTO;ENCODING=b:";
  // Each 74-character chunk is followed by a fold, "\r\n ", which unfolding removes, so the
  // expected line is the chunks joined together.
  const std::string chunk(74, 'A');
  while (expected.size() < (1u << 20)) {
    text += chunk + "\r\n ";
    expected += chunk;
  }
  // The last fold's blank is dropped, and the break after it is a real line end, so END:VCARD
  // stays a line of its own.
  text += "\r\nEND:VCARD\r\n";
  const Lines lines = splitCardLines(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], expected);
}

}  // namespace
}  // namespace veltramonic::vcard
