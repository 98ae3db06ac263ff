#pragma once

// PBAP application parameter tags (PBAP 1.2, section 6.2.1). The triples themselves are read
// and written with the message server's ApplicationParameters: the encoding is the same.

#include <cstdint>

#include "tools/phone/map/app_parameters.h"

namespace veltramonic::phone::pbap {

using map::ApplicationParameters;

namespace tag {
constexpr std::uint8_t kOrder = 0x01;
constexpr std::uint8_t kSearchValue = 0x02;
constexpr std::uint8_t kSearchProperty = 0x03;
constexpr std::uint8_t kMaxListCount = 0x04;
constexpr std::uint8_t kListStartOffset = 0x05;
constexpr std::uint8_t kPropertySelector = 0x06;
constexpr std::uint8_t kFormat = 0x07;
constexpr std::uint8_t kPhonebookSize = 0x08;
constexpr std::uint8_t kNewMissedCalls = 0x09;
constexpr std::uint8_t kPrimaryVersionCounter = 0x0A;
constexpr std::uint8_t kSecondaryVersionCounter = 0x0B;
constexpr std::uint8_t kDatabaseIdentifier = 0x0D;
constexpr std::uint8_t kResetNewMissedCalls = 0x0F;
}  // namespace tag

}  // namespace veltramonic::phone::pbap
