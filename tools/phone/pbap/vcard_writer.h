#pragma once

// The phone's vCards (2.1 and 3.0) and vCard listings, as a PBAP server writes them.
//
// A card holds the properties the PropertySelector asks for (0: all of them) and, whatever it
// asks, the ones PBAP makes mandatory: VERSION, N, FN and TEL. In order: VERSION, N, FN, TEL
// (one line per number), EMAIL, ORG, PHOTO, UID, X-IRMC-CALL-DATETIME. Version 2.1 writes
// non-ASCII values with CHARSET=UTF-8 (as 8-bit text, not quoted-printable), bare type words
// (TEL;CELL) and PHOTO;ENCODING=BASE64;JPEG; version 3.0 writes TYPE= parameters, escapes
// text values and PHOTO;ENCODING=b;TYPE=JPEG. Lines end with CRLF; lines over 75 bytes are
// folded (CRLF and a blank), never inside a UTF-8 sequence.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/phone/pbap/phone_book.h"

namespace veltramonic::phone::pbap {

enum class VCardVersion { k21, k30 };

// PBAP PropertySelector bits (the 64-bit property mask).
namespace property {
constexpr std::uint64_t kVersion = 1ULL << 0;
constexpr std::uint64_t kFn = 1ULL << 1;
constexpr std::uint64_t kN = 1ULL << 2;
constexpr std::uint64_t kPhoto = 1ULL << 3;
constexpr std::uint64_t kTel = 1ULL << 7;
constexpr std::uint64_t kEmail = 1ULL << 8;
constexpr std::uint64_t kOrg = 1ULL << 16;
constexpr std::uint64_t kUid = 1ULL << 21;
constexpr std::uint64_t kCallDateTime = 1ULL << 28;
}  // namespace property

// A phone-book card; `uid` empty writes no UID.
std::string contactCard(const Person& person, const std::string& uid, VCardVersion version,
                        std::uint64_t selector);
// A call-history card: the caller's name (empty when unknown), the number and, when selected,
// X-IRMC-CALL-DATETIME with the call's kind.
std::string callCard(const CallRecord& call, VCardVersion version, std::uint64_t selector);

struct ListingRow {
  std::string handle;  // "5.vcf"
  std::string name;    // UTF-8; may be empty
};

// The x-bt/vcard-listing document.
std::string vcardListing(const std::vector<ListingRow>& rows);

// Standard base64 with padding, as cards carry photos.
std::string base64Of(const std::vector<std::uint8_t>& bytes);

}  // namespace veltramonic::phone::pbap
