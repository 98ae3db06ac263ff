// How a request goes on the wire: the fixed choices as exact bytes, and the cutting of large
// requests into packets of the negotiated size.

#include "platform/obex/obex_request_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "tests/platform/obex/scripted_peer.h"

namespace veltramonic {
namespace platform {
namespace {

using testing::Bytes;
using testing::patternBody;

// Fills only the three fields every test varies; an empty connectionId means no Connection Id
// header is expected ahead of the given headers.
ObexRequestBuilder::Params params(std::uint8_t opcode, std::size_t maxPacketLength,
                                  std::optional<std::uint32_t> connectionId = std::nullopt) {
  ObexRequestBuilder::Params result;
  result.opcode = opcode;
  result.maxPacketLength = maxPacketLength;
  result.connectionId = connectionId;
  return result;
}

// Drains the builder by calling next() until done(), flattening each packet; it relies on done()
// becoming true after the final packet, or the loop never ends.
std::vector<Bytes> allPackets(ObexRequestBuilder& builder) {
  std::vector<Bytes> packets;
  while (!builder.done()) {
    packets.push_back(builder.next().flatten());
  }
  return packets;
}

TEST(ObexRequestBuilder, ConnectProposesVersion10AndTheLargestPacket) {
  // The builder is told 255 as maxPacketLength, yet the expected CONNECT fields propose 0xFFFF.
  ObexRequestBuilder::Params connect = params(0x80, 255);
  connect.connect = ObexConnectFields{};
  const Bytes target = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                        0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
  ObexRequestBuilder builder(connect, {ObexWireHeader::fromBytes(0x46, target)});
  ASSERT_EQ(builder.problem(), "");
  // Length 0x001A is 26 bytes: a 3-byte packet prefix, 4 bytes of connect fields and a 19-byte
  // Target header, whose own length 0x0013 is a 3-byte prefix plus the 16 given bytes.
  Bytes expected = {0x80, 0x00, 0x1A, 0x10, 0x00, 0xFF, 0xFF, 0x46, 0x00, 0x13};
  expected.insert(expected.end(), target.begin(), target.end());
  EXPECT_EQ(allPackets(builder), std::vector<Bytes>{expected});
}

TEST(ObexRequestBuilder, NameOfOnlyItsTerminatorGoesOutEmpty) {
  ObexRequestBuilder builder(
      params(0x83, 255, 7),
      {ObexWireHeader::fromBytes(0x01, {0x00, 0x00}),
       ObexWireHeader::fromBytes(0x42, {'x', '-', 'b', 't', '/', 'v', 'c', 'a', 'r', 'd', '-', 'l',
                                        'i', 's', 't', 'i', 'n', 'g', 0x00})});
  ASSERT_EQ(builder.problem(), "");
  // Length 0x21 is 33: the 3-byte prefix, the 5-byte Connection Id 7 put in front by the builder,
  // the Name reduced to its 3-byte prefix, and the 22-byte Type (0x16 = 3 + 19).
  const Bytes expected = {0x83, 0x00, 0x21, 0xCB, 0x00, 0x00, 0x00, 0x07, 0x01, 0x00, 0x03,
                          0x42, 0x00, 0x16, 'x',  '-',  'b',  't',  '/',  'v',  'c',  'a',
                          'r',  'd',  '-',  'l',  'i',  's',  't',  'i',  'n',  'g',  0x00};
  EXPECT_EQ(allPackets(builder), std::vector<Bytes>{expected});
}

TEST(ObexRequestBuilder, SetPathForwardNeverCreates) {
  ObexRequestBuilder::Params setPath = params(0x85, 255, 1);
  setPath.setPath = ObexSetPathFields{};
  ObexRequestBuilder builder(
      setPath, {ObexWireHeader::fromBytes(0x01, {0x00, 0x70, 0x00, 0x62, 0x00, 0x00})});
  ASSERT_EQ(builder.problem(), "");
  // Length 0x13 is 19: 3-byte prefix, 2 bytes of SetPath fields from default ObexSetPathFields,
  // 5-byte Connection Id, then the Name with 6 bytes of text (0x0009 = 3 + 6).
  const Bytes expected = {0x85, 0x00, 0x13, 0x02, 0x00, 0xCB, 0x00, 0x00, 0x00, 0x01,
                          0x01, 0x00, 0x09, 0x00, 0x70, 0x00, 0x62, 0x00, 0x00};
  EXPECT_EQ(allPackets(builder), std::vector<Bytes>{expected});
}

// What a sequence of request packets carries, taken apart again.
struct Reassembled {
  Bytes body;
  ObexWireHeaderList others;
  std::vector<std::size_t> sizes;
  std::vector<std::uint8_t> codes;
};

// Decodes each packet and splits its headers: headers[0] must be the Connection Id and is dropped,
// Body and End-of-Body data are concatenated in order, and every other header is collected, which
// fails once any body data has been seen.
Reassembled reassemble(const std::vector<Bytes>& packets, std::uint32_t connectionId) {
  Reassembled result;
  bool bodyStarted = false;
  for (const Bytes& wire : packets) {
    ObexPacketView view;
    const ObexDecodeResult decoded = decodeRequest(wire.data(), wire.size(), view);
    EXPECT_TRUE(decoded.ok()) << describe(decoded.error);
    result.sizes.push_back(wire.size());
    // One entry per packet in sizes and codes, so callers can index them alongside the packet
    // list.
    result.codes.push_back(view.code);
    // The Connection Id leads every packet.
    EXPECT_FALSE(view.headers.empty());
    if (!view.headers.empty()) {
      EXPECT_EQ(view.headers[0].id, 0xCB);
      EXPECT_EQ(view.headers[0].number, connectionId);
    }
    // Starts at 1 because headers[0] is the Connection Id already checked above.
    for (std::size_t i = 1; i < view.headers.size(); ++i) {
      const ObexWireHeaderView& header = view.headers[i];
      if (header.id == 0x48 || header.id == 0x49) {
        bodyStarted = true;
        result.body.insert(result.body.end(), header.data, header.data + header.size);
      } else {
        EXPECT_FALSE(bodyStarted) << "header 0x" << std::hex << int(header.id) << " after body";
        result.others.push_back(header.toHeader());
      }
    }
  }
  return result;
}

struct Segmentation {
  std::size_t maxPacketLength;
  std::size_t bodySize;
};

// gtest calls this to print the parameter in failure messages, instead of dumping its raw bytes.
void PrintTo(const Segmentation& value, std::ostream* out) {
  *out << value.bodySize << " bytes in packets of " << value.maxPacketLength;
}

class PutSegmentation : public ::testing::TestWithParam<Segmentation> {};

TEST_P(PutSegmentation, CutsWithinThePacketSizeAndReassemblesIntact) {
  const Segmentation& segmentation = GetParam();
  const Bytes body = patternBody(segmentation.bodySize);
  const ObexWireHeader type = ObexWireHeader::fromBytes(
      0x42, {'x', '-', 'b', 't', '/', 'm', 'e', 's', 's', 'a', 'g', 'e', 0x00});
  const ObexWireHeader appParameters = ObexWireHeader::fromBytes(0x4C, Bytes(200, 0x14));
  // The body is given first: it still goes out after the other headers.
  ObexRequestBuilder builder(params(0x82, segmentation.maxPacketLength, 0x01020304),
                             {ObexWireHeader::fromBytes(0x48, body), type, appParameters});
  ASSERT_EQ(builder.problem(), "");
  const std::vector<Bytes> packets = allPackets(builder);
  const Reassembled result = reassemble(packets, 0x01020304);

  EXPECT_EQ(result.body, body);
  EXPECT_EQ(result.others, (ObexWireHeaderList{type, appParameters}));
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_LE(result.sizes[i], segmentation.maxPacketLength);
    // Only the last packet keeps the final bit (0x82); every earlier PUT packet goes out as 0x02.
    EXPECT_EQ(result.codes[i], i + 1 == packets.size() ? 0x82 : 0x02) << "packet " << i;
  }
  // No packet goes out much emptier than it needs to: the body fills what is left.
  const std::size_t payload =
      segmentation.bodySize + type.encodedSize() + appParameters.encodedSize();
  // Each packet spends 11 bytes that are not payload: 3 for the packet prefix, 5 for the
  // Connection Id, 3 for the body header prefix. For 255 and 10007: Type is 16 and App Parameters
  // 203 bytes encoded, so 10226 / 244 = 41, and at most 43 packets are allowed.
  EXPECT_LE(packets.size(), payload / (segmentation.maxPacketLength - 11) + 2);
  // The last body header is End-of-Body.
  ObexPacketView last;
  ASSERT_TRUE(decodeRequest(packets.back().data(), packets.back().size(), last).ok());
  ASSERT_FALSE(last.headers.empty());
  // Holds for the empty body too: with bodySize 0 an End-of-Body header still closes the request.
  EXPECT_EQ(last.headers.back().id, 0x49);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PutSegmentation,
                         ::testing::Values(Segmentation{255, 0}, Segmentation{255, 1},
                                           Segmentation{255, 10007}, Segmentation{1000, 993},
                                           Segmentation{0xFFFF, 1000003},
                                           Segmentation{4096, 4096 * 5}),
                         [](const ::testing::TestParamInfo<Segmentation>& info) {
                           // Gives each instance a readable name such as packet255_body10007.
                           return "packet" + std::to_string(info.param.maxPacketLength) + "_body" +
                                  std::to_string(info.param.bodySize);
                         });

// A body handed in shared is sent from the caller's buffer: every packet points into it, in
// order and without gaps, and holds it alive while the packet lives.
TEST(ObexRequestBuilder, SharedBodyIsSentFromTheCallersBuffer) {
  auto buffer = std::make_shared<const Bytes>(patternBody(2500));
  const ObexSharedBytes shared{std::shared_ptr<const std::uint8_t>(buffer, buffer->data()),
                               buffer->size()};
  ObexRequestBuilder builder(params(0x82, 1000, 1), {ObexWireHeader::fromSharedBody(0x48, shared)});
  ASSERT_TRUE(builder.problem().empty()) << builder.problem();
  // Taken after construction, so any share the builder keeps is already counted; a higher count
  // during next() shows the packet itself holds one.
  const long ownersBefore = buffer.use_count();
  std::size_t next = 0;
  Bytes sent;
  while (!builder.done()) {
    const ObexOutgoingPacket packet = builder.next();
    // Every packet points at the start of the caller's buffer and marks its own run by bodyOffset
    // and bodySize, rather than pointing at the run itself.
    ASSERT_EQ(packet.body.get(), buffer->data());
    EXPECT_EQ(packet.bodyOffset, next);
    EXPECT_GT(buffer.use_count(), ownersBefore);
    next += packet.bodySize;
    const Bytes wire = packet.flatten();
    ASSERT_LE(wire.size(), 1000u);
    // The body run is the tail of each packet, right after its Body or End-of-Body prefix.
    sent.insert(sent.end(), wire.end() - static_cast<std::ptrdiff_t>(packet.bodySize), wire.end());
  }
  EXPECT_EQ(sent, *buffer);
}

TEST(ObexRequestBuilder, GetHeadersSpreadOverPacketsThenBareFinalGets) {
  // Two headers that cannot share a 255-byte packet: the first GET packet goes without the
  // final bit, and after the last one each Continue is answered with a bare final GET.
  const ObexWireHeader first = ObexWireHeader::fromBytes(0x4C, Bytes(200, 1));
  const ObexWireHeader second = ObexWireHeader::fromBytes(0x42, Bytes(100, 2));
  ObexRequestBuilder builder(params(0x83, 255, 9), {first, second});
  ASSERT_EQ(builder.problem(), "");
  const std::vector<Bytes> packets = allPackets(builder);
  const Reassembled result = reassemble(packets, 9);
  // Encoded, the headers are 203 and 103 bytes; with the 8 bytes of prefix and Connection Id, 314
  // exceeds 255, so the first goes in a non-final 0x03 packet and the second in the final 0x83.
  EXPECT_EQ(result.codes, (std::vector<std::uint8_t>{0x03, 0x83}));
  EXPECT_EQ(result.others, (ObexWireHeaderList{first, second}));
  // The bare continuation is just the 3-byte prefix and the 5-byte Connection Id, 8 bytes in all.
  EXPECT_EQ(builder.continuation().flatten(),
            (Bytes{0x83, 0x00, 0x08, 0xCB, 0x00, 0x00, 0x00, 0x09}));
}

TEST(ObexRequestBuilder, RefusesWhatCannotBeSent) {
  const struct {
    const char* name;
    std::uint8_t opcode;
    ObexWireHeaderList headers;
  } cases[] = {
      {"value of the wrong kind", 0x82, {ObexWireHeader::fromUint32(0x48, 1)}},
      {"text of half a unit", 0x83, {ObexWireHeader::fromBytes(0x01, {0x00, 0x61, 0x00})}},
      {"the engine's own Connection Id", 0x83, {ObexWireHeader::fromUint32(0xCB, 1)}},
      {"a header larger than a packet", 0x82, {ObexWireHeader::fromBytes(0x4C, Bytes(250, 0))}},
      {"a single-packet request that needs two",
       0x85,
       {ObexWireHeader::fromBytes(0x42, Bytes(150, 0)),
        ObexWireHeader::fromBytes(0x4C, Bytes(150, 0))}},
  };
  for (const auto& bad : cases) {
    ObexRequestBuilder::Params request = params(bad.opcode, 255, 1);
    // SetPath needs its fields, so that size is the only reason left for refusal.
    if (bad.opcode == 0x85) {
      request.setPath = ObexSetPathFields{};
    }
    ObexRequestBuilder builder(request, bad.headers);
    EXPECT_NE(builder.problem(), "") << bad.name;
  }
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
