#include "core/bt/pbap/vcard_lines.h"

namespace veltramonic {
namespace vcard {

namespace {

// Pieces of text between separators; a separator is found by `separatorLength(pos)` (0: none
// at pos). A last piece that would be empty is dropped, as a regex token split drops it.
template <typename SeparatorAt>
std::vector<std::string_view> splitAtSeparators(std::string_view text, SeparatorAt separatorAt) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t length = separatorAt(pos);
    if (length == 0) {
      ++pos;
      continue;
    }
    pieces.push_back(text.substr(start, pos - start));
    pos += length;
    start = pos;
  }
  if (start < text.size()) {
    pieces.push_back(text.substr(start));
  }
  return pieces;
}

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
  if (pos == kItem.size() || pos >= line.size() || line[pos] != '.') {
    return 0;
  }
  return pos + 1;
}

// Step 2: drops the group prefix, and each CR or LF with every blank after it.
std::string cleanLine(std::string_view piece) {
  std::string line;
  line.reserve(piece.size());
  size_t pos = groupPrefixLength(piece);
  while (pos < piece.size()) {
    size_t breakAt = piece.find_first_of("\r\n", pos);
    if (breakAt == std::string_view::npos) {
      line.append(piece.substr(pos));
      break;
    }
    line.append(piece.substr(pos, breakAt - pos));
    pos = breakAt + 1;
    while (pos < piece.size() && isBlank(piece[pos])) {
      ++pos;
    }
  }
  return line;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string result;
  size_t pos = 0;
  for (size_t found; (found = text.find(from, pos)) != std::string::npos;) {
    result.append(text, pos, found - pos);
    result.append(to);
    pos = found + from.size();
  }
  if (pos == 0) {
    return;
  }
  result.append(text, pos, std::string::npos);
  text.swap(result);
}

}  // namespace

std::vector<std::string> splitCardLines(std::string_view text) {
  auto followedByNonBlank = [&text](size_t pos) {
    return pos < text.size() && !isBlank(text[pos]);
  };
  std::vector<std::string_view> pieces = splitAtSeparators(text, [&](size_t pos) -> size_t {
    return text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' &&
                   followedByNonBlank(pos + 2)
               ? 2
               : 0;
  });
  if (pieces.size() == 1) {
    std::string_view only = pieces.front();
    pieces = splitAtSeparators(only, [&only](size_t pos) -> size_t {
      return (only[pos] == '\r' || only[pos] == '\n') && pos + 1 < only.size() &&
                     !isBlank(only[pos + 1])
                 ? 1
                 : 0;
    });
  }
  std::vector<std::string> lines;
  lines.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    std::string line = cleanLine(piece);
    if (line.compare(0, 3, "FN:") == 0) {
      replaceAll(line, "\\,", ",");
      replaceAll(line, "\\;", ";");
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string_view propertyName(std::string_view line) {
  return line.substr(0, line.find_first_of(":;"));
}

std::vector<std::string_view> splitValuePieces(std::string_view line) {
  return splitAtSeparators(line, [&line](size_t pos) -> size_t {
    return line[pos] == ':' && line.substr(pos + 1, 2) != "//" ? 1 : 0;
  });
}

std::vector<std::string_view> splitAll(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t found; (found = text.find(separator, start)) != std::string_view::npos;) {
    pieces.push_back(text.substr(start, found - start));
    start = found + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace vcard
}  // namespace veltramonic
