#pragma once

// Text making for the logging facility: printf-style expansion into the fixed line buffer, the
// sound expansion of formats that come from the host, and function names for log lines.

#include <cstdarg>
#include <cstddef>
#include <string>

namespace veltramonic {

// A line's text is expanded into a buffer of this many bytes; the text keeps one less.
constexpr size_t kLogLineBufferSize = 2048;
constexpr size_t kLogLineMaxText = kLogLineBufferSize - 1;

// Expands `format` with `args` into `buffer` and returns the text's length (at most
// kLogLineMaxText); the buffer is always NUL-terminated. Wide arguments (%ls, %lc) are written
// as UTF-8 whatever the process locale is. If the C library refuses the arguments (a wide
// character that has no UTF-8 form), the format text itself is written instead, so a line is
// never made of whatever the buffer happened to hold.
size_t formatLogLine(char (&buffer)[kLogLineBufferSize], const char* format, va_list args);

// Expands a host's format as printf would with exactly one argument, a null pointer, but only
// where that is sound: the first conversion that a null pointer can satisfy is expanded, every
// other conversion (later ones, '*' widths, floating point, %m, %n, malformed ones) is copied
// as it is. "%%" gives "%". The result is cut at kLogLineMaxText bytes.
std::string expandHostFormat(const char* format);

}  // namespace veltramonic
