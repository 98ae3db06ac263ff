#include "core/bt/map/bmsg_escaping.h"

namespace veltramonic {
namespace {

constexpr char kEndMsg[] = "END:MSG";
constexpr size_t kEndMsgLength = sizeof kEndMsg - 1;

// At a line start: the number of slashes in front of END:MSG, or npos when the line does not
// start with slashes and END:MSG.
size_t slashesBeforeEndMsg(const std::string& text, size_t lineStart) {
  size_t at = lineStart;
  while (at < text.size() && text[at] == '/') {
    ++at;
  }
  if (text.compare(at, kEndMsgLength, kEndMsg) != 0) {
    return std::string::npos;
  }
  return at - lineStart;
}

// Copies the text, calling `rewriteLineStart(lineStart, out)` at each line start; it returns
// how many bytes of the text it has consumed there.
template <typename Rewrite>
std::string rewriteLineStarts(const std::string& text, Rewrite rewriteLineStart) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t lineStart = 0;
  while (lineStart <= text.size()) {
    const size_t consumed = rewriteLineStart(lineStart, out);
    const size_t newline = text.find('\n', lineStart + consumed);
    if (newline == std::string::npos) {
      out.append(text, lineStart + consumed, std::string::npos);
      break;
    }
    out.append(text, lineStart + consumed, newline + 1 - lineStart - consumed);
    lineStart = newline + 1;
  }
  return out;
}

}  // namespace

std::string escapeBmsgText(const std::string& text) {
  return rewriteLineStarts(text, [&text](size_t lineStart, std::string& out) -> size_t {
    if (slashesBeforeEndMsg(text, lineStart) != std::string::npos) {
      out.push_back('/');
    }
    return 0;
  });
}

std::string unescapeBmsgText(const std::string& text) {
  return rewriteLineStarts(text, [&text](size_t lineStart, std::string&) -> size_t {
    const size_t slashes = slashesBeforeEndMsg(text, lineStart);
    return slashes != std::string::npos && slashes > 0 ? 1 : 0;
  });
}

}  // namespace veltramonic
