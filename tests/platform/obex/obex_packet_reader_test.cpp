#include "platform/obex/obex_packet_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace veltramonic {
namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Front = ObexPacketReader::Front;

// Copies `bytes` into the reader as one read would.
void receive(ObexPacketReader& reader, const Bytes& bytes) {
  const boost::asio::mutable_buffer space = reader.freeSpace();
  ASSERT_LE(bytes.size(), space.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  reader.commit(bytes.size());
}

// Every whole packet at the front, popped; then compacts, as a link does after a read.
std::vector<Bytes> takePackets(ObexPacketReader& reader) {
  std::vector<Bytes> packets;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  while (reader.front(data, size) == Front::kPacket) {
    packets.emplace_back(data, data + size);
    reader.pop(size);
  }
  reader.compact();
  return packets;
}

TEST(ObexPacketReader, CutsReadsIntoWholePacketsWhereverTheyEnd) {
  ObexPacketReader reader(300);
  const Bytes first = {0xA0, 0x00, 0x05, 0xCB, 0x01};
  const Bytes second = {0x90, 0x00, 0x03};
  // One read brings the first packet and the start of the second.
  receive(reader, {0xA0, 0x00, 0x05, 0xCB, 0x01, 0x90});
  EXPECT_EQ(takePackets(reader), std::vector<Bytes>{first});
  EXPECT_EQ(reader.pending(), 1u);
  // The rest of the second arrives a byte at a time; nothing is handed on early.
  receive(reader, {0x00});
  EXPECT_TRUE(takePackets(reader).empty());
  receive(reader, {0x03});
  EXPECT_EQ(takePackets(reader), std::vector<Bytes>{second});
  EXPECT_EQ(reader.pending(), 0u);
  // After compaction the whole buffer is free again for a packet of the largest size.
  EXPECT_EQ(reader.freeSpace().size(), 300u);
}

TEST(ObexPacketReader, LengthFieldsOutsideThreeToTheLargestPacketCannotBeFramed) {
  struct Case {
    Bytes prefix;
    Front expected;
  };
  const Case cases[] = {
      {{0xA0, 0x00, 0x02}, Front::kUnframeable},  // shorter than its own prefix
      {{0xA0, 0x01, 0x2D}, Front::kUnframeable},  // 301, one past the largest accepted
      {{0xA0, 0x01, 0x2C}, Front::kIncomplete},   // 300 is allowed: wait for the rest
      {{0xA0, 0x00}, Front::kIncomplete},         // the length field is not all in yet
  };
  for (const Case& c : cases) {
    ObexPacketReader reader(300);
    receive(reader, c.prefix);
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(reader.front(data, size), c.expected) << "case " << (&c - cases);
  }
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
