// The phone's HID host session: the setup it accepts or refuses, and what it reports for the
// reports of the library's declared descriptor (keys, text, combinations, pointer, clicks).

#include "tools/phone/hid/hid_host_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "core/input/hid/hid_report_descriptor.h"

namespace veltramonic::phone::hid {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes setupFor(int mode, const std::vector<std::uint8_t>& descriptor) {
  Bytes payload(5 + descriptor.size());
  const std::uint8_t head[] = {'V', 'H', 'L', 0x01, static_cast<std::uint8_t>(mode)};
  std::copy(std::begin(head), std::end(head), payload.begin());
  std::copy(descriptor.begin(), descriptor.end(), payload.begin() + 5);
  return payload;
}

// Builds a 10-byte message: the 0xA1 header, report id 2, the modifier byte, a zero byte, then six
// key slots of which only the first is filled. The tests below show the modifier bits 0x01 as
// ctrl, 0x02 as shift and 0x08 as gui.
Bytes keyboard(std::uint8_t modifiers, std::uint8_t key) {
  return {0xA1, 0x02, modifiers, 0x00, key, 0x00, 0x00, 0x00, 0x00, 0x00};
}

// Builds a 9-byte message: the 0xA1 header, report id 1, the button byte, then dx and dy as 16-bit
// little-endian two's complement, then two zero bytes. For example, dy = -40 becomes 0xFFD8,
// written as 0xD8, 0xFF.
Bytes relative(std::uint8_t buttons, std::int16_t dx, std::int16_t dy) {
  const auto x = static_cast<std::uint16_t>(dx);
  const auto y = static_cast<std::uint16_t>(dy);
  return {0xA1,
          0x01,
          buttons,
          static_cast<std::uint8_t>(x & 0xFF),
          static_cast<std::uint8_t>(x >> 8),
          static_cast<std::uint8_t>(y & 0xFF),
          static_cast<std::uint8_t>(y >> 8),
          0x00,
          0x00};
}

// A session whose control lines land in memory.
class SessionTest : public ::testing::Test {
 protected:
  // output_ is built from stream_, which works only because stream_ is declared before output_ and
  // members initialise in declaration order.
  SessionTest() : stream_(open_memstream(&buffer_, &size_)), output_(stream_) {}
  // The memstream's buffer stays in use until fclose, so the stream is closed before buffer_ is
  // freed.
  ~SessionTest() override {
    std::fclose(stream_);
    std::free(buffer_);
  }

  // The flush brings buffer_ and size_ up to date with everything the session wrote. The text is
  // then cut at each '\n', and the newline is dropped from each line.
  std::vector<std::string> lines() {
    std::fflush(stream_);
    std::vector<std::string> out;
    std::string all(buffer_, size_);
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = all.find('\n', at);
      out.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  // Gives "(none)" rather than an empty string when nothing was written, so a failed prefix check
  // prints something readable.
  std::string last() {
    const auto all = lines();
    return all.empty() ? std::string("(none)") : all.back();
  }

  // Each report is stamped one second after the last one. The relative moves in the pointer test
  // therefore apply unscaled: 30, -40 takes the pointer from 500, 1000 to exactly 530, 960.
  void send(HidHostSession& session, const Bytes& report) {
    now_ += std::chrono::seconds(1);  // far apart: no acceleration
    session.onInterrupt(report.data(), report.size(), now_);
  }

  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
  ControlOutput output_;
  // This starts at the clock's default time point and only moves forward through send().
  HidHostSession::Clock::time_point now_;
};

// Each mode gets a fresh session on link 7. A status of 0x00 means accepted, and the connect line
// must start with the link, the mode and the descriptor's byte count.
TEST_F(SessionTest, AcceptsTheLibrarysDescriptorOfEachModeAndRefusesOthers) {
  for (int mode : {0, 1, 2}) {
    HidHostSession session(output_, {}, 7);
    const std::vector<std::uint8_t> descriptor = linkReportDescriptor(mode);
    const Bytes setup = setupFor(mode, descriptor);
    EXPECT_EQ(session.onSetup(setup.data(), setup.size()), 0x00) << mode;
    // rfind(prefix, 0) == 0 checks that the line starts with the prefix, so any text after the
    // byte count is allowed.
    EXPECT_EQ(last().rfind("hid-connected link=7 mode=" + std::to_string(mode) +
                               " descriptor-bytes=" + std::to_string(descriptor.size()),
                           0),
              0u)
        << last();
  }
  // Both the wrong version and the malformed descriptor are answered with 0x04. The final check
  // only looks at the line written by the second refusal.
  HidHostSession session(output_, {}, 8);
  const Bytes wrongVersion = {'V', 'H', 'L', 0x02, 0x02};
  EXPECT_EQ(session.onSetup(wrongVersion.data(), wrongVersion.size()), 0x04);
  const Bytes badDescriptor = setupFor(2, {0x05, 0x01, 0xC0});  // End Collection unopened
  EXPECT_EQ(session.onSetup(badDescriptor.data(), badDescriptor.size()), 0x04);
  EXPECT_EQ(last().rfind("hid-refused link=8", 0), 0u) << last();
}

TEST_F(SessionTest, KeysReportTextOnceAndCombinationsByName) {
  HidHostSession session(output_, {}, 1);
  const Bytes setup = setupFor(2, linkReportDescriptor(2));
  session.onSetup(setup.data(), setup.size());
  // The connect line and anything before it are counted here and skipped, so only lines caused by
  // the key reports are compared.
  const std::size_t before = lines().size();
  send(session, keyboard(0x00, 0x04));  // a
  send(session, keyboard(0x00, 0x04));  // still held: nothing new
  send(session, keyboard(0x00, 0x00));
  send(session, keyboard(0x02, 0x05));  // shift+b
  send(session, keyboard(0x00, 0x00));
  send(session, keyboard(0x01, 0x2C));  // ctrl+space
  send(session, keyboard(0x08, 0x2C));  // space still held, only the modifier changed: nothing
  send(session, keyboard(0x00, 0x00));
  send(session, keyboard(0x08, 0x2C));  // gui+space
  // A key with no text leaves out the text= part of the line.
  send(session, keyboard(0x00, 0x50));  // left arrow: no text
  const std::vector<std::string> all = lines();
  const std::vector<std::string> got(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  const std::vector<std::string> expected = {
      "hid-key link=1 usage=0x04 key=a text=a", "hid-key link=1 usage=0x05 key=b text=B",
      "hid-combo link=1 keys=ctrl+space",       "hid-combo link=1 keys=gui+space",
      "hid-key link=1 usage=0x50 key=left",
  };
  EXPECT_EQ(got, expected);
}

TEST_F(SessionTest, RelativeMovesPlaceThePointerAndClicksLandWhereItIs) {
  HidHostSettings settings;
  settings.screenWidth = 1000;
  settings.screenHeight = 2000;
  HidHostSession session(output_, settings, 1);
  const Bytes setup = setupFor(2, linkReportDescriptor(2));
  session.onSetup(setup.data(), setup.size());
  // The pointer starts at the middle of the 1000 by 2000 screen: 500 + 30 = 530 and 1000 - 40 =
  // 960.
  send(session, relative(0, 30, -40));
  EXPECT_DOUBLE_EQ(session.pointer().x, 530);
  EXPECT_DOUBLE_EQ(session.pointer().y, 960);
  send(session, relative(1, 0, 0));
  EXPECT_EQ(last(), "hid-click link=1 button=1 x=530 y=960");
  send(session, relative(1, 0, 0));         // held: no second click
  // x is clamped at 0, and y at the screen height minus one, 1999.
  send(session, relative(0, -2000, 5000));  // clamped to the screen
  EXPECT_DOUBLE_EQ(session.pointer().x, 0);
  EXPECT_DOUBLE_EQ(session.pointer().y, 1999);
  // Button byte 2 reports button 2 at the unchanged, clamped position.
  send(session, relative(2, 0, 0));
  EXPECT_EQ(last(), "hid-click link=1 button=2 x=0 y=1999");
}

TEST_F(SessionTest, AbsolutePointerSpansTheScreen) {
  HidHostSettings settings;
  settings.screenWidth = 1024;
  settings.screenHeight = 2048;
  HidHostSession session(output_, settings, 1);
  const Bytes setup = setupFor(0, linkReportDescriptor(0));
  session.onSetup(setup.data(), setup.size());
  // Id 3: 21, X = 0x4000, Y = 0xC000, button 1.
  const Bytes report = {0xA1, 0x03, 0x21, 0x00, 0x40, 0x00, 0xC0, 0x01, 0x00};
  // The result agrees with X and Y scaled from 0..0xFFFF onto the screen: 0x4000 × 1024 / 65536 =
  // 256 and 0xC000 × 2048 / 65536 = 1536.
  send(session, report);
  EXPECT_EQ(last(), "hid-click link=1 button=1 x=256 y=1536");
}

TEST_F(SessionTest, UnplugEndsTheLinkAndBadReportsAreReported) {
  HidHostSession session(output_, {}, 3);
  const Bytes early = keyboard(0, 4);
  // A report sent before any setup has no descriptor to be decoded against, so it is answered with
  // a report error line.
  session.onInterrupt(early.data(), early.size(), now_);
  EXPECT_EQ(last().rfind("hid-report-error link=3", 0), 0u) << last();
  const Bytes setup = setupFor(2, linkReportDescriptor(2));
  session.onSetup(setup.data(), setup.size());
  // The mode-2 descriptor declares no report id 9.
  const Bytes unknownId = {0xA1, 0x09, 0x00};
  send(session, unknownId);
  EXPECT_EQ(last().rfind("hid-report-error link=3", 0), 0u) << last();

  const Bytes noop = {0x10};
  // onControl returns true only for the unplug byte, and the unplug byte also writes the
  // hid-unplugged line.
  EXPECT_FALSE(session.onControl(noop.data(), noop.size()));
  const Bytes unplug = {0x15};
  EXPECT_TRUE(session.onControl(unplug.data(), unplug.size()));
  EXPECT_EQ(last(), "hid-unplugged link=3");
}

}  // namespace
}  // namespace veltramonic::phone::hid
