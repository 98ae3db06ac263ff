#pragma once

// Small text conversions the phone's parts share: hex, the control channel's escaping, and the
// UTF-16BE that OBEX Name headers carry.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltramonic::phone {

using Bytes = std::vector<std::uint8_t>;

std::string hexOf(const Bytes& bytes);
// Even count of hex digits (either case), else nullopt.
std::optional<Bytes> bytesFromHex(const std::string& text);

// Control-channel values: every byte outside '!'..'~', and '%' and '=', as %XX.
std::string escapeValue(const std::string& value);
// The reverse; a '%' not followed by two hex digits stays as it is.
std::string unescapeValue(const std::string& value);

// NUL-terminated UTF-16BE, as OBEX Unicode headers carry text.
Bytes utf16FromUtf8(const std::string& text);
// Stops at the first NUL unit; a lone surrogate becomes U+FFFD.
std::string utf8FromUtf16(const Bytes& units);

}  // namespace veltramonic::phone
