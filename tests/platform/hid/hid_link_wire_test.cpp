// The HID link's TCP framing, as exact bytes: what the emulated phone (and any other reader of
// the format) must see for each message.

#include "platform/hid/hid_link_wire.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/input/hid/hid_report_descriptor.h"

namespace veltramonic {
namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every message the tests frame is within the size limit, so the append is expected to succeed.
Bytes frameOf(HidChannel channel, const Bytes& message) {
  Bytes out;
  EXPECT_TRUE(appendHidFrame(channel, message.data(), message.size(), out));
  return out;
}

TEST(HidLinkWire, FramesCarryChannelLengthAndTheMessageUnchanged) {
  struct Case {
    const char* what;
    HidChannel channel;
    Bytes message;
    Bytes wire;
  };
  // Each wire form is the channel byte, a two-byte length with the high byte first, then the
  // message unchanged; the table pins Interrupt to 0x13, Control to 0x11 and Setup to 0x00. For
  // example, the 10-byte keyboard message gets the length bytes 0x00 0x0A, and the empty setup is
  // just three bytes.
  const Case cases[] = {
      {"keyboard report 'a'",
       HidChannel::Interrupt,
       {0xA1, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
       {0x13, 0x00, 0x0A, 0xA1, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"relative move -1, +2",
       HidChannel::Interrupt,
       {0xA1, 0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00},
       {0x13, 0x00, 0x09, 0xA1, 0x01, 0x00, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00}},
      {"virtual cable unplug", HidChannel::Control, {0x15}, {0x11, 0x00, 0x01, 0x15}},
      {"handshake successful", HidChannel::Control, {0x00}, {0x11, 0x00, 0x01, 0x00}},
      {"empty setup", HidChannel::Setup, {}, {0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frameOf(c.channel, c.message), c.wire) << c.what;
    // A fresh reader for each case, so nothing is left over from the one before.
    HidFrameReader reader;
    reader.feed(c.wire.data(), c.wire.size());
    HidFrame frame;
    ASSERT_EQ(reader.next(frame), HidFrameReader::Status::Frame) << c.what;
    EXPECT_EQ(frame, (HidFrame{c.channel, c.message})) << c.what;
    // NeedMore right after the frame shows the reader took exactly one frame's bytes and kept
    // nothing extra.
    EXPECT_EQ(reader.next(frame), HidFrameReader::Status::NeedMore) << c.what;
  }
}

TEST(HidLinkWire, LengthIsBigEndianAndBounded) {
  // 0x0123 = 291 bytes of 0xAB, so the frame is 294 bytes, and the length shows up as 0x01 then
  // 0x23.
  const Bytes message(0x0123, 0xAB);
  const Bytes wire = frameOf(HidChannel::Interrupt, message);
  ASSERT_EQ(wire.size(), 3u + 0x0123);
  EXPECT_EQ(wire[1], 0x01);
  EXPECT_EQ(wire[2], 0x23);

  // One byte over kHidMaxMessageSize: append returns false and leaves `out` as it was, empty here.
  const Bytes tooLong(kHidMaxMessageSize + 1, 0);
  Bytes out;
  EXPECT_FALSE(appendHidFrame(HidChannel::Interrupt, tooLong.data(), tooLong.size(), out));
  EXPECT_TRUE(out.empty());
}

TEST(HidLinkWire, ReaderReassemblesFramesSplitAnywhere) {
  // A 4-byte control frame followed by a 6-byte interrupt frame, 10 bytes in all.
  Bytes stream = frameOf(HidChannel::Control, {0x00});
  const Bytes report = {0xA1, 0x06, 0x81};
  const Bytes second = frameOf(HidChannel::Interrupt, report);
  stream.insert(stream.end(), second.begin(), second.end());
  // Every split point, one byte at a time on both sides of it.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    // Splits run from 0 to 10 inclusive, so the cases range from everything fed byte by byte to
    // everything fed in one piece.
    HidFrameReader reader;
    std::vector<HidFrame> frames;
    HidFrame frame;
    reader.feed(stream.data(), split);
    // Drains after each feed, since a single feed may complete no frame, one or both.
    while (reader.next(frame) == HidFrameReader::Status::Frame) {
      frames.push_back(frame);
    }
    for (std::size_t at = split; at < stream.size(); ++at) {
      reader.feed(&stream[at], 1);
      while (reader.next(frame) == HidFrameReader::Status::Frame) {
        frames.push_back(frame);
      }
    }
    ASSERT_EQ(frames.size(), 2u) << "split at " << split;
    EXPECT_EQ(frames[0], (HidFrame{HidChannel::Control, {0x00}}));
    EXPECT_EQ(frames[1], (HidFrame{HidChannel::Interrupt, report}));
  }
}

TEST(HidLinkWire, ReaderRefusesUnknownChannels) {
  // The length and payload are valid, so only the channel byte can cause BadChannel.
  for (std::uint8_t channel : {0x01, 0x12, 0xA1, 0xFF}) {
    HidFrameReader reader;
    const Bytes wire = {channel, 0x00, 0x01, 0x15};
    reader.feed(wire.data(), wire.size());
    HidFrame frame;
    EXPECT_EQ(reader.next(frame), HidFrameReader::Status::BadChannel) << int(channel);
  }
}

TEST(HidLinkWire, SetupHandsOverModeAndTheLinkDescriptor) {
  const std::vector<std::uint8_t> descriptor = linkReportDescriptor(2);
  const Bytes payload = encodeHidSetup(HidSetup{2, descriptor});
  // Five fixed bytes come first, 'V', 'H', 'L', version 1 and the mode byte, then the descriptor
  // unchanged.
  ASSERT_EQ(payload.size(), 5 + descriptor.size());
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 5), (Bytes{'V', 'H', 'L', 0x01, 0x02}));
  EXPECT_EQ(Bytes(payload.begin() + 5, payload.end()), descriptor);

  const auto decoded = decodeHidSetup(payload.data(), payload.size());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, (HidSetup{2, descriptor}));
}

TEST(HidLinkWire, SetupRefusesWrongMagicVersionOrShortPayload) {
  // Empty, four bytes with no mode, a wrong third magic byte, and version 2: each must decode to
  // nullopt.
  const Bytes refused[] = {
      {},
      {'V', 'H', 'L', 0x01},        // no mode
      {'V', 'H', 'X', 0x01, 0x02},  // magic
      {'V', 'H', 'L', 0x02, 0x02},  // a later version
  };
  for (const Bytes& payload : refused) {
    EXPECT_FALSE(decodeHidSetup(payload.data(), payload.size()).has_value());
  }
  // The smallest valid payload, mode 0 with no descriptor, still decodes.
  const Bytes bare = {'V', 'H', 'L', 0x01, 0x00};
  const auto decoded = decodeHidSetup(bare.data(), bare.size());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->reportMode, 0);
  EXPECT_TRUE(decoded->reportDescriptor.empty());
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
