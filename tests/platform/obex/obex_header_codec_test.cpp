// The four header encodings as exact bytes: each decodes to the expected identifier and value
// and encodes back to the same bytes; malformed headers are refused without reading past the
// bytes given.

#include "platform/obex/obex_wire_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace veltramonic {
namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct HeaderVector {
  const char* name;
  Bytes wire;
  ObexWireHeader header;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const HeaderVector& value, std::ostream* out) {
  *out << value.name;
}

class HeaderVectors : public ::testing::TestWithParam<HeaderVector> {};

TEST_P(HeaderVectors, DecodeAndEncodeAgain) {
  const HeaderVector& vector = GetParam();
  // Decoding reads exactly the header, even with more bytes behind it.
  Bytes wire = vector.wire;
  wire.push_back(0xEE);
  ObexWireHeaderView view;
  const ObexDecodeResult result = decodeHeader(wire.data(), wire.size(), view);
  ASSERT_TRUE(result.ok()) << describe(result.error);
  EXPECT_EQ(result.consumed, vector.wire.size());
  const ObexWireHeader decoded = view.toHeader();
  EXPECT_EQ(decoded, vector.header);
  EXPECT_TRUE(decoded.valid());

  Bytes encoded;
  vector.header.appendTo(encoded);
  EXPECT_EQ(encoded, vector.wire);
  EXPECT_EQ(vector.header.encodedSize(), vector.wire.size());
}

// Name "ab" in UTF-16BE with its NUL pair; Type "x-bt/message"; Length 0x00012345.
INSTANTIATE_TEST_SUITE_P(
    Encodings, HeaderVectors,
    ::testing::Values(
        HeaderVector{"unicode_name",
                     {0x01, 0x00, 0x09, 0x00, 0x61, 0x00, 0x62, 0x00, 0x00},
                     ObexWireHeader::fromBytes(0x01, {0x00, 0x61, 0x00, 0x62, 0x00, 0x00})},
        HeaderVector{"empty_name", {0x01, 0x00, 0x03}, ObexWireHeader::fromBytes(0x01, {})},
        HeaderVector{
            "bytes_type",
            {0x42, 0x00, 0x10, 'x', '-', 'b', 't', '/', 'm', 'e', 's', 's', 'a', 'g', 'e', 0x00},
            ObexWireHeader::fromBytes(0x42, {'x', '-', 'b', 't', '/', 'm', 'e', 's', 's', 'a', 'g',
                                             'e', 0x00})},
        HeaderVector{"empty_end_of_body", {0x49, 0x00, 0x03}, ObexWireHeader::fromBytes(0x49, {})},
        HeaderVector{"uint8_srm", {0x97, 0x01}, ObexWireHeader::fromUint8(0x97, 0x01)},
        HeaderVector{"uint32_length",
                     {0xC3, 0x00, 0x01, 0x23, 0x45},
                     ObexWireHeader::fromUint32(0xC3, 0x00012345)},
        HeaderVector{"uint32_connection_id",
                     {0xCB, 0xFF, 0xFF, 0xFF, 0xFE},
                     ObexWireHeader::fromUint32(0xCB, 0xFFFFFFFE)}),
    [](const ::testing::TestParamInfo<HeaderVector>& info) { return info.param.name; });

struct BadHeader {
  const char* name;
  Bytes wire;
  ObexParseError error;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadHeader& value, std::ostream* out) {
  *out << value.name;
}

class BadHeaders : public ::testing::TestWithParam<BadHeader> {};

TEST_P(BadHeaders, AreRefused) {
  const BadHeader& bad = GetParam();
  // A copy of exactly the given size: ASan reports any read past it.
  std::vector<std::uint8_t> exact(bad.wire);
  ObexWireHeaderView view;
  const ObexDecodeResult result = decodeHeader(exact.data(), exact.size(), view);
  EXPECT_EQ(result.error, bad.error) << describe(result.error);
  EXPECT_EQ(result.consumed, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, BadHeaders,
    ::testing::Values(
        BadHeader{"nothing", {}, ObexParseError::kTruncatedHeader},
        BadHeader{"sequence_without_length", {0x48, 0x00}, ObexParseError::kTruncatedHeader},
        BadHeader{"length_below_prefix", {0x48, 0x00, 0x02}, ObexParseError::kBadHeaderLength},
        BadHeader{
            "length_past_end", {0x48, 0x00, 0x06, 0x01, 0x02}, ObexParseError::kHeaderOverrun},
        BadHeader{
            "odd_text", {0x01, 0x00, 0x06, 0x00, 0x61, 0x00}, ObexParseError::kOddUnicodeLength},
        BadHeader{"uint8_cut", {0x97}, ObexParseError::kTruncatedHeader},
        BadHeader{"uint32_cut", {0xCB, 0x00, 0x00, 0x01}, ObexParseError::kTruncatedHeader}),
    [](const ::testing::TestParamInfo<BadHeader>& info) { return info.param.name; });

TEST(ObexWireHeader, ValueMustSuitTheIdentifiersEncoding) {
  EXPECT_TRUE(ObexWireHeader::fromBytes(0x48, {1, 2, 3}).valid());
  EXPECT_FALSE(ObexWireHeader::fromUint32(0x48, 7).valid());
  EXPECT_FALSE(ObexWireHeader::fromBytes(0xC3, {0, 0, 0, 7}).valid());
  EXPECT_FALSE(ObexWireHeader::fromUint32(0x97, 1).valid());
  EXPECT_FALSE(ObexWireHeader::fromUint8(0xCB, 1).valid());
  // Text is whole UTF-16 units; a sequence fits the 16-bit length with its 3-byte prefix.
  EXPECT_FALSE(ObexWireHeader::fromBytes(0x01, {0x00, 0x61, 0x00}).valid());
  EXPECT_TRUE(ObexWireHeader::fromBytes(0x48, Bytes(0xFFFF - 3)).valid());
  EXPECT_FALSE(ObexWireHeader::fromBytes(0x48, Bytes(0xFFFF - 2)).valid());
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
