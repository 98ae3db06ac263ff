#pragma once

// The one line a bMessage body may not contain: a line "END:MSG" would end the body early. The
// sender puts one more "/" in front of every line that starts with slashes and END:MSG; the
// receiver takes one away. The first line of the text is a line start too.

#include <string>

namespace veltramonic {

std::string escapeBmsgText(const std::string& text);
std::string unescapeBmsgText(const std::string& text);

}  // namespace veltramonic
