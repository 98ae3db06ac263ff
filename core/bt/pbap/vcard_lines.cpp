/*
 * Implements the vCard line rules as single forward scans over the text. CardLines cuts one card
 * into logical lines, and addLine strips a group prefix, unfolds breaks and unescapes FN values.
 * Changed lines are kept in rewritten_, so lines_ can hold views into either the input or that
 * storage. propertyName, splitValuePieces and splitAll cut a single line into pieces, and the two
 * splitters clear and refill the caller's Views each time.
 */
#include "core/bt/pbap/vcard_lines.h"

#include <cstring>

namespace veltramonic {
namespace vcard {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Length of a leading "item\d+\." group prefix, else 0.
size_t groupPrefixLength(std::string_view line) {
  static constexpr std::string_view kItem = "item";
  if (line.substr(0, kItem.size()) != kItem) {
    return 0;
  }
  size_t pos = kItem.size();
  while (pos < line.size() && isDigit(line[pos])) {
    ++pos;
  }
  // At least one digit and a following '.' are required: "item.TEL" and "item12TEL" give 0, while
  // "item12.TEL" gives 7.
  if (pos == kItem.size() || pos >= line.size() || line[pos] != '.') {
    return 0;
  }
  return pos + 1;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string result;
  size_t pos = 0;
  for (size_t found; (found = text.find(from, pos)) != std::string::npos;) {
    result.append(text, pos, found - pos);
    result.append(to);
    pos = found + from.size();
  }
  // pos stays 0 only when nothing was found, so the text is left as it is, without a copy.
  if (pos == 0) {
    return;
  }
  result.append(text, pos, std::string::npos);
  text.swap(result);
}

bool hasBreak(std::string_view text) {
  return std::memchr(text.data(), '\r', text.size()) != nullptr ||
         std::memchr(text.data(), '\n', text.size()) != nullptr;
}

}  // namespace

CardLines::CardLines(std::string_view text) {
  // "\r\n(?=\S)", found from one CR to the next.
  size_t start = 0;
  for (size_t pos = 0; pos < text.size();) {
    const void* found = std::memchr(text.data() + pos, '\r', text.size() - pos);
    if (found == nullptr) {
      break;
    }
    size_t cr = static_cast<const char*>(found) - text.data();
    // A CRLF ends a line only when the character after it is not blank. A CRLF followed by a blank
    // is a fold and stays inside the piece for addLine to remove. A CRLF in the last two positions
    // never splits, so a trailing line end stays on the last line.
    if (cr + 2 < text.size() && text[cr + 1] == '\n' && !isBlank(text[cr + 2])) {
      addLine(text.substr(start, cr - start));
      start = cr + 2;
      pos = start;
    } else {
      pos = cr + 1;
    }
  }
  // An empty remainder is not a line, as with a regex token split.
  if (start < text.size()) {
    addLine(text.substr(start));
  }
  // Example: "BEGIN:VCARD\nFN:A\nEND:VCARD\n" has no CR, so it gives one piece and is split again
  // at its single LFs.
  if (lines_.size() != 1) {
    return;
  }
  // One piece: "[\r\n](?=\S)" instead, for text without CRLF line ends.
  lines_.clear();
  rewritten_.clear();
  start = 0;
  // The lookahead character must exist, so a break that is the text's last character never splits.
  for (size_t pos = 0; pos + 1 < text.size(); ++pos) {
    if ((text[pos] == '\r' || text[pos] == '\n') && !isBlank(text[pos + 1])) {
      addLine(text.substr(start, pos - start));
      start = pos + 1;
    }
  }
  if (start < text.size()) {
    addLine(text.substr(start));
  }
}

void CardLines::addLine(std::string_view piece) {
  const size_t prefix = groupPrefixLength(piece);
  piece.remove_prefix(prefix);
  const bool fullName = piece.substr(0, 3) == "FN:";
  // A piece with no break, and without a backslash in an FN value, needs no change and stays a
  // view into the text.
  if (!hasBreak(piece) && !(fullName && piece.find('\\') != std::string_view::npos)) {
    lines_.push_back(piece);
    return;
  }
  // Step 2: drop each CR or LF with every blank after it.
  std::string line;
  line.reserve(piece.size());
  for (size_t pos = 0; pos < piece.size();) {
    char c = piece[pos++];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    while (pos < piece.size() && isBlank(piece[pos])) {
      ++pos;
    }
  }
  // Only FN lines are unescaped, commas before semicolons, as step 3 states.
  if (line.compare(0, 3, "FN:") == 0) {
    replaceAll(line, "\\,", ",");
    replaceAll(line, "\\;", ";");
  }
  // Pushing to the front of a forward_list never moves the strings already stored, so the views
  // added to lines_ earlier stay valid.
  rewritten_.push_front(std::move(line));
  lines_.push_back(rewritten_.front());
}

std::string_view propertyName(std::string_view line) {
  size_t end = 0;
  while (end < line.size() && line[end] != ':' && line[end] != ';') {
    ++end;
  }
  return line.substr(0, end);
}

void splitValuePieces(std::string_view line, Views& pieces) {
  pieces.clear();
  size_t start = 0;
  for (size_t colon = line.find(':'); colon != std::string_view::npos;
       colon = line.find(':', colon + 1)) {
    if (line.substr(colon + 1, 2) == "//") {
      continue;
    }
    pieces.push_back(line.substr(start, colon - start));
    start = colon + 1;
  }
  // An empty last piece is dropped, so "TEL:" yields one piece only.
  if (start < line.size()) {
    pieces.push_back(line.substr(start));
  }
}

void splitAll(std::string_view text, char separator, Views& pieces) {
  pieces.clear();
  size_t start = 0;
  for (size_t found; (found = text.find(separator, start)) != std::string_view::npos;) {
    pieces.push_back(text.substr(start, found - start));
    start = found + 1;
  }
  // Unlike splitValuePieces, the last piece is always kept, even when empty: "a;" yields "a" and
  // "".
  pieces.push_back(text.substr(start));
}

}  // namespace vcard
}  // namespace veltramonic
