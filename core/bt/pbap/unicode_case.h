#pragma once

// Lower-casing of names for comparison, the same on every machine: a table of the simple
// lower-case mappings of the scripts phone books hold (Latin, Greek, Cyrillic, Armenian,
// Georgian, full-width forms, ...), never the process locale, so "ÄNNE" matches "änne" even
// when the host runs in the "C" locale.

#include <string>

namespace veltramonic {

// The simple (one character to one character) lower-case mapping; characters without one,
// and those outside the table, are returned as they are.
wchar_t lowerCaseChar(wchar_t c);
std::wstring lowerCase(const std::wstring& text);

}  // namespace veltramonic
