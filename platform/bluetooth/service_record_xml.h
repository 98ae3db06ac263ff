#pragma once

// BlueZ's ServiceRecord XML, the form in which ProfileManager1.RegisterProfile takes a manual
// SDP record: <record> holds one <attribute id="0x...."> per attribute, each holding one data
// element: <nil/>, <boolean value="true|false"/>, <uint8|16|32|64 value="0x.."/> (hex),
// <int8|16|32|64 value=".."/> (decimal), <uint128|int128 value="32 hex digits"/>,
// <uuid value="0x1133"/> (16 or 32 bits) or value="8-4-4-4-12 hex digits" (128 bits),
// <text value=".."/> (or encoding="hex" with the bytes as hex digits), <url value=".."/>, and
// <sequence> / <alternate> around their members.
//
// What the daemon's reader does not keep: it takes a 32-bit UUID whose value fits 16 bits as
// a 16-bit one (the same UUID), and chooses the size fields of texts and lists itself.

#include <string>

#include "platform/bluetooth/sdp_element.h"

namespace veltramonic {
namespace platform {

std::string serviceRecordXml(const SdpRecord& record);

}  // namespace platform
}  // namespace veltramonic
