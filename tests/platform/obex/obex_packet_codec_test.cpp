// Each packet kind as exact bytes, decoded and encoded again; malformed packets are refused
// with the reason, and decoding never reads past the bytes given.

#include "platform/obex/obex_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace veltramonic {
namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sixteen bytes that serve as the value of header 0x46 in the connect request and of header 0x4A
// in the connect success. With its 3-byte header prefix it gives the header length 0x13 = 19.
const Bytes kMasTarget = {0xBB, 0x58, 0x2B, 0x40, 0x42, 0x0C, 0x11, 0xDB,
                          0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

// Concatenates the parts in order. It splices the constant onto hand-written prefixes and appends
// trailing bytes after a packet.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// The request flag chooses decodeRequest or decodeResponse. answersConnect is passed only to
// decodeResponse, so that a response can be read with the connect fields that follow its prefix,
// as in connect_success.
struct PacketVector {
  const char* name;
  bool request;
  bool answersConnect;
  Bytes wire;
  ObexPacket packet;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PacketVector& value, std::ostream* out) {
  *out << value.name;
}

// Builds the expected packet. connect and setPath stay empty unless given, so an ordinary packet
// compares equal only if decoding also leaves them empty.
ObexPacket packet(std::uint8_t code, ObexWireHeaderList headers,
                  std::optional<ObexConnectFields> connect = std::nullopt,
                  std::optional<ObexSetPathFields> setPath = std::nullopt) {
  ObexPacket result;
  result.code = code;
  result.connect = connect;
  result.setPath = setPath;
  result.headers = std::move(headers);
  return result;
}

class PacketVectors : public ::testing::TestWithParam<PacketVector> {};

// Each vector must decode to the expected packet and encode back to exactly its own bytes.
TEST_P(PacketVectors, DecodeAndEncodeAgain) {
  const PacketVector& vector = GetParam();
  // A following packet's first bytes must be left alone.
  Bytes wire = join({vector.wire, {0x90, 0x00}});
  ObexPacketView view;
  const ObexDecodeResult result =
      vector.request ? decodeRequest(wire.data(), wire.size(), view)
                     : decodeResponse(wire.data(), wire.size(), vector.answersConnect, view);
  // ASSERT rather than EXPECT, so the view is never compared after a failed decode.
  ASSERT_TRUE(result.ok()) << describe(result.error);
  // The two trailing bytes 0x90 0x00 are too few to be a packet, yet consumed must equal the
  // vector's own size. This shows the decoder stops at the packet's length field rather than at
  // the end of the buffer.
  EXPECT_EQ(result.consumed, vector.wire.size());
  EXPECT_EQ(view.toPacket(), vector.packet);
  EXPECT_EQ(vector.packet.encode(), vector.wire);
}

// Lengths add up from parts. For connect_with_target, 0x1A = 26 = 3 prefix + 4 connect fields + 3
// header prefix + 16 target. For connect_success, 0x1F = 31 adds a 5-byte 0xCB header. For
// setpath_forward, 0x10 = 16 = 3 + 2 flag bytes + an 11-byte name header. For setpath_up, 5 = 3 +
// 2 with no headers.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PacketVectors,
    ::testing::Values(
        PacketVector{
            "connect_with_target", true, false,
            join({{0x80, 0x00, 0x1A, 0x10, 0x00, 0xFF, 0xFF, 0x46, 0x00, 0x13}, kMasTarget}),
            packet(0x80, {ObexWireHeader::fromBytes(0x46, kMasTarget)},
                   ObexConnectFields{0x10, 0x00, 0xFFFF})},
        PacketVector{"connect_success", false, true,
                     join({{0xA0, 0x00, 0x1F, 0x10, 0x00, 0x04, 0x00, 0xCB, 0x00, 0x00, 0x00, 0x01,
                            0x4A, 0x00, 0x13},
                           kMasTarget}),
                     packet(0xA0,
                            {ObexWireHeader::fromUint32(0xCB, 1),
                             ObexWireHeader::fromBytes(0x4A, kMasTarget)},
                            ObexConnectFields{0x10, 0x00, 0x0400})},
        PacketVector{"connect_refused_bare", false, true, {0xC3, 0x00, 0x03}, packet(0xC3, {})},
        PacketVector{"disconnect",
                     true,
                     false,
                     {0x81, 0x00, 0x08, 0xCB, 0x00, 0x00, 0x00, 0x01},
                     packet(0x81, {ObexWireHeader::fromUint32(0xCB, 1)})},
        PacketVector{"put_continuing",
                     true,
                     false,
                     {0x02, 0x00, 0x0B, 0xCB, 0x00, 0x00, 0x00, 0x01, 0x48, 0x00, 0x03},
                     packet(0x02, {ObexWireHeader::fromUint32(0xCB, 1),
                                   ObexWireHeader::fromBytes(0x48, {})})},
        PacketVector{"put_final",
                     true,
                     false,
                     {0x82, 0x00, 0x08, 0x49, 0x00, 0x05, 0x61, 0x62},
                     packet(0x82, {ObexWireHeader::fromBytes(0x49, {0x61, 0x62})})},
        PacketVector{"get_final_with_empty_name",
                     true,
                     false,
                     {0x83, 0x00, 0x06, 0x01, 0x00, 0x03},
                     packet(0x83, {ObexWireHeader::fromBytes(0x01, {})})},
        PacketVector{"get_continuing", true, false, {0x03, 0x00, 0x03}, packet(0x03, {})},
        PacketVector{"setpath_forward",
                     true,
                     false,
                     {0x85, 0x00, 0x10, 0x02, 0x00, 0x01, 0x00, 0x0B, 0x00, 0x6D, 0x00, 0x73, 0x00,
                      0x67, 0x00, 0x00},
                     packet(0x85,
                            {ObexWireHeader::fromBytes(0x01, {0x00, 0x6D, 0x00, 0x73, 0x00, 0x67,
                                                              0x00, 0x00})},
                            std::nullopt, ObexSetPathFields{0x02, 0x00})},
        PacketVector{"setpath_up",
                     true,
                     false,
                     {0x85, 0x00, 0x05, 0x03, 0x00},
                     packet(0x85, {}, std::nullopt, ObexSetPathFields{0x03, 0x00})},
        PacketVector{"abort", true, false, {0xFF, 0x00, 0x03}, packet(0xFF, {})},
        PacketVector{
            "continue_with_body",
            false,
            false,
            {0x90, 0x00, 0x0E, 0xC3, 0x00, 0x00, 0x00, 0x04, 0x48, 0x00, 0x06, 0x01, 0x02, 0x03},
            packet(0x90, {ObexWireHeader::fromUint32(0xC3, 4),
                          ObexWireHeader::fromBytes(0x48, {1, 2, 3})})},
        PacketVector{"success_with_app_parameters",
                     false,
                     false,
                     {0xA0, 0x00, 0x09, 0x4C, 0x00, 0x06, 0x09, 0x01, 0x05},
                     packet(0xA0, {ObexWireHeader::fromBytes(0x4C, {0x09, 0x01, 0x05})})},
        PacketVector{"not_found", false, false, {0xC4, 0x00, 0x03}, packet(0xC4, {})}),
    [](const ::testing::TestParamInfo<PacketVector>& info) { return info.param.name; });

// Mirrors PacketVector, with the expected refusal reason in place of a packet.
struct BadPacket {
  const char* name;
  bool request;
  bool answersConnect;
  Bytes wire;
  ObexParseError error;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadPacket& value, std::ostream* out) {
  *out << value.name;
}

class BadPackets : public ::testing::TestWithParam<BadPacket> {};

TEST_P(BadPackets, AreRefused) {
  const BadPacket& bad = GetParam();
  // A copy sized to the bytes given, so a sanitizer run reports any read past the end.
  Bytes exact(bad.wire);  // exactly sized: ASan catches any read past the end
  ObexPacketView view;
  const ObexDecodeResult result =
      bad.request ? decodeRequest(exact.data(), exact.size(), view)
                  : decodeResponse(exact.data(), exact.size(), bad.answersConnect, view);
  EXPECT_EQ(result.error, bad.error) << describe(result.error);
}

// Truncation is reported at the level where the bytes run out. In length_field_past_data, the
// packet claims 8 bytes but only 5 arrive, giving kTruncatedPacket. In header_overruns_packet, the
// packet fits but its header claims 9 of the 5 bytes left, giving kHeaderOverrun. In
// header_cut_by_packet_end, the 4-byte 0xCB value is cut after 2 bytes by the packet length of 6,
// even though 8 bytes were given, so headers are bounded by the packet and not the buffer. With
// answersConnect set, a bare 3-byte refusal decodes, but 2 of the 4 field bytes is refused, and so
// is a success with no fields.
INSTANTIATE_TEST_SUITE_P(
    Malformed, BadPackets,
    ::testing::Values(
        BadPacket{
            "shorter_than_prefix", false, false, {0xA0, 0x00}, ObexParseError::kTruncatedPacket},
        BadPacket{"length_field_below_3",
                  false,
                  false,
                  {0xA0, 0x00, 0x02},
                  ObexParseError::kBadPacketLength},
        BadPacket{"length_field_past_data",
                  false,
                  false,
                  {0xA0, 0x00, 0x08, 0x48, 0x00},
                  ObexParseError::kTruncatedPacket},
        BadPacket{"header_overruns_packet",
                  false,
                  false,
                  {0xA0, 0x00, 0x08, 0x48, 0x00, 0x09, 0x01, 0x02},
                  ObexParseError::kHeaderOverrun},
        BadPacket{"header_cut_by_packet_end",
                  false,
                  false,
                  {0xA0, 0x00, 0x06, 0xCB, 0x00, 0x00, 0xFF, 0xFF},
                  ObexParseError::kTruncatedHeader},
        BadPacket{
            "unknown_response", false, false, {0xE5, 0x00, 0x03}, ObexParseError::kUnknownResponse},
        BadPacket{"response_without_final_bit",
                  false,
                  false,
                  {0x20, 0x00, 0x03},
                  ObexParseError::kMissingFinalBit},
        BadPacket{"connect_success_without_fields",
                  false,
                  true,
                  {0xA0, 0x00, 0x03},
                  ObexParseError::kBadPacketLength},
        BadPacket{"connect_refusal_with_partial_fields",
                  false,
                  true,
                  {0xC3, 0x00, 0x05, 0x10, 0x00},
                  ObexParseError::kBadPacketLength},
        BadPacket{
            "unknown_opcode", true, false, {0x86, 0x00, 0x03}, ObexParseError::kUnknownOpcode},
        BadPacket{"connect_without_fields",
                  true,
                  false,
                  {0x80, 0x00, 0x05, 0x10, 0x00},
                  ObexParseError::kBadPacketLength},
        BadPacket{"setpath_without_flags",
                  true,
                  false,
                  {0x85, 0x00, 0x03},
                  ObexParseError::kBadPacketLength},
        BadPacket{"odd_text_header",
                  true,
                  false,
                  {0x82, 0x00, 0x07, 0x01, 0x00, 0x04, 0x61},
                  ObexParseError::kOddUnicodeLength}),
    [](const ::testing::TestParamInfo<BadPacket>& info) { return info.param.name; });

}  // namespace
}  // namespace platform
}  // namespace veltramonic
