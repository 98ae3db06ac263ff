#pragma once

#include <cstddef>
#include <string>

namespace veltramonic {

// Conversions between the library's wide strings (UTF-32 in std::wstring on Linux) and the
// UTF-16 that a managed host passes and expects. Lone surrogates are carried over as their code
// points in both directions, so any UTF-16 text survives a round trip unchanged.
std::wstring utf16ToWide(const char16_t* text);
std::wstring utf16ToWide(const std::u16string& text);
std::u16string wideToUtf16(const std::wstring& text);

// UTF-8 <-> wide, for file paths and log text. Invalid UTF-8 bytes become U+FFFD; lone
// surrogates are written as their three-byte form so that they round-trip.
std::string wideToUtf8(const std::wstring& text);
std::wstring utf8ToWide(const std::string& text);

// Phone data is UTF-8 that may be malformed or cut short (a listing's summary is cut to a byte
// count). utf8ToWide is the one decoder for it: it never throws and never reads past the end.
// This is the length of a multi-byte sequence cut short at the end of `text` (a lead byte and
// fewer continuation bytes than it announces, all of them valid so far), else 0.
size_t utf8CutTailLength(const std::string& text);

// Widens each 8-bit character to one wide character (Latin-1), the rule for log file name parts.
std::wstring widenBytes(const std::string& text);

}  // namespace veltramonic
