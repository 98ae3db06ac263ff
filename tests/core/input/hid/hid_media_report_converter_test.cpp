/*
 * Checks the reports the HID media converter builds from keyboard and mouse buffers, byte for
 * byte, as the Bluetooth HID input frames a link would send. Each frame is a leading 0xA1 code,
 * the report id, then the report's fields. Link pairs one converter with one HIDReportState and
 * feeds events in order, so held keys, held buttons and the digitizer's contact counter carry over
 * between calls. expectLastReports gives every case a fresh Link and compares only its last
 * report. Key reports are checked to be the same in every mode, while pointer reports depend on
 * the mode: absolute in 0, digitizer in 1, relative in 2.
 */
#include "core/input/hid/hid_media_report_converter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "core/common/logging.h"
#include "core/common/osal/osal_factory.h"
#include "core/input/input_media_buffers.h"
#include "core/input/raw_media_buffer.h"
#include "tests/core/input/hid/fake_key_translator.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace {

using Bytes = std::vector<uint8_t>;
using Events = std::vector<boost::shared_ptr<IMediaBuffer>>;

// Arguments reach the buffer as (x, y, code). As these tests use them, code 0 is a move, 2 and 1
// are left down and up, 4 and 3 right down and up, 8 and 7 middle down and up, and 5 and 6 are
// wheel events.
boost::shared_ptr<IMediaBuffer> mouse(uint8_t code, int32_t x = 0, int32_t y = 0) {
  return boost::make_shared<IInputMediaBufferMouse>(x, y, code);
}

// The buffer's second argument is 0 for a press and 1 for a release. The cases write E0-prefixed
// keys with the high bit set, e.g. right ctrl E0 1D as 0x9D.
boost::shared_ptr<IMediaBuffer> key(uint8_t code, bool down) {
  return boost::make_shared<IInputMediaBufferKeyboard>(code, down ? 0 : 1);
}

// The "apple" flag switches the translator's tables, as the apple cases show: the power key
// becomes Eject and left ctrl becomes left GUI.
KVStore appleConfiguration() {
  KVStore configuration;
  configuration.setBoolAt("apple", true);
  return configuration;
}

// One converter and one link's state; every report is kept as the bytes that would be sent.
struct Link {
  // The configuration reaches the converter's key translator, so each Link's translation tables
  // follow it.
  explicit Link(const KVStore& configuration = KVStore()) : converter(configuration) {}
  // The reports the events make in `mode`; an event that makes none adds an empty entry.
  std::vector<Bytes> feed(const Events& events, int32_t mode = 2) {
    std::vector<Bytes> reports;
    for (const auto& event : events) {
      HIDReportBuffer report;
      // The state is passed by reference and kept across the loop, which is how a later event sees
      // keys and buttons held by earlier ones.
      if (converter.convertToReport(event, mode, state, report)) {
        // Only the first length bytes are kept, so a layout longer than what is sent, as the
        // digitizer's is, compares by what goes on the wire.
        reports.emplace_back(report.data(), report.data() + report.length);
      } else {
        // A refused event must leave the report empty; the empty entry keeps reports aligned one
        // to one with events.
        EXPECT_EQ(report.length, 0u);
        reports.emplace_back();
      }
    }
    return reports;
  }
  HIDMediaReportConverter converter;
  // Held keys, mouse buttons and the contact counter live here rather than in the converter; tests
  // read and set its mouseButtons and contactCounter directly.
  HIDReportState state;
};

struct Case {
  const char* what;
  Events events;
  Bytes last;  // the report of the last event, as sent; empty when it makes none
};

// Each case gets its own Link, so nothing held in one case leaks into the next. Every case has at
// least one event, since only reports.back() is compared.
void expectLastReports(const std::vector<Case>& cases, int32_t mode,
                       const KVStore& configuration = KVStore()) {
  for (const auto& c : cases) {
    Link link(configuration);
    const auto reports = link.feed(c.events, mode);
    // The message names the case and the mode, since every case shares this one loop.
    EXPECT_EQ(reports.back(), c.last) << c.what << ", mode " << mode;
  }
}

// Keyboard reports read A1 02, a modifier byte, a zero byte and six key slots. Consumer reports
// read A1 04 or A1 05, a little-endian 16-bit usage and two zero bytes. System control reports
// read A1 06 and one usage byte. E.g. shift then a gives modifier bit 0x02 and slots E1 and 04.
TEST(HIDMediaReportConverter, KeyReportsByteForByte) {
  // Scan codes 0x02 to 0x07 fill the six slots with 0x1E to 0x23, so 0x08 finds none. A second
  // press of a held key takes no second slot, so one release empties it. Home's usage 0x0223 is
  // sent as 23 02.
  expectLastReports(
      {
          // Modifiers set their bit and take a slot as well.
          {"shift, then a",
           {key(0x2A, true), key(0x1E, true)},
           {0xA1, 0x02, 0x02, 0x00, 0xE1, 0x04, 0, 0, 0, 0}},
          {"shift, a, a up",
           {key(0x2A, true), key(0x1E, true), key(0x1E, false)},
           {0xA1, 0x02, 0x02, 0x00, 0xE1, 0x00, 0, 0, 0, 0}},
          {"shift down and up",
           {key(0x2A, true), key(0x2A, false)},
           {0xA1, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 0}},
          {"right ctrl (E0 1D)", {key(0x9D, true)}, {0xA1, 0x02, 0x10, 0x00, 0xE4, 0, 0, 0, 0, 0}},
          {"seven keys: the seventh is dropped",
           {key(0x02, true), key(0x03, true), key(0x04, true), key(0x05, true), key(0x06, true),
            key(0x07, true), key(0x08, true)},
           {0xA1, 0x02, 0x00, 0x00, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23}},
          {"one key down twice, up once",
           {key(0x1E, true), key(0x1E, true), key(0x1E, false)},
           {0xA1, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 0}},
          // The consumer table comes first: Home is AC Home, not the keyboard's Home.
          {"Home", {key(0xC7, true)}, {0xA1, 0x04, 0x23, 0x02, 0x00, 0x00}},
          {"Home up", {key(0xC7, true), key(0xC7, false)}, {0xA1, 0x04, 0x00, 0x00, 0x00, 0x00}},
          {"application key", {key(0xAA, true)}, {0xA1, 0x04, 0xA2, 0x01, 0x00, 0x00}},
          {"power key: usage 0x30 is id 5",
           {key(0xAF, true)},
           {0xA1, 0x05, 0x30, 0x00, 0x00, 0x00}},
          {"power key up", {key(0xAF, false)}, {0xA1, 0x05, 0x00, 0x00, 0x00, 0x00}},
          {"power pseudo code", {key(0xFD, true)}, {0xA1, 0x06, 0x81}},
          {"sleep pseudo code", {key(0xFE, true)}, {0xA1, 0x06, 0x82}},
          {"wake pseudo code up", {key(0xFF, false)}, {0xA1, 0x06, 0x00}},
          // Consumer and system control reports leave the keyboard state alone.
          {"a held across Home",
           {key(0x1E, true), key(0xC7, true), key(0x30, true)},
           {0xA1, 0x02, 0x00, 0x00, 0x04, 0x05, 0, 0, 0, 0}},
          {"keypad Enter has no translation", {key(0x9C, true)}, {}},
      },
      2);
  // Same layout, apple tables: 0xAF becomes Eject 0xB8 on report 4, the 0xFD pseudo code becomes
  // consumer Power 0x30 on report 5, and left ctrl 0x1D sets bit 0x08 with usage E3.
  expectLastReports(
      {
          {"apple: power key is Eject", {key(0xAF, true)}, {0xA1, 0x04, 0xB8, 0x00, 0x00, 0x00}},
          {"apple: power pseudo code is consumer Power",
           {key(0xFD, true)},
           {0xA1, 0x05, 0x30, 0x00, 0x00, 0x00}},
          {"apple: left ctrl is left GUI",
           {key(0x1D, true)},
           {0xA1, 0x02, 0x08, 0x00, 0xE3, 0, 0, 0, 0, 0}},
      },
      2, appleConfiguration());
}

// Key events do not depend on the mode. Mode 3 makes no pointer report, yet a, Home and the power
// pseudo code still give a keyboard, a consumer and a system control report there as in 0, 1 and
// 2.
TEST(HIDMediaReportConverter, KeyReportsAreTheSameInEveryMode) {
  for (int32_t mode : {0, 1, 2, 3}) {
    Link link;
    const auto reports = link.feed({key(0x1E, true), key(0xC7, true), key(0xFD, true)}, mode);
    EXPECT_EQ(reports[0], (Bytes{0xA1, 0x02, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0})) << mode;
    EXPECT_EQ(reports[1], (Bytes{0xA1, 0x04, 0x23, 0x02, 0x00, 0x00})) << mode;
    EXPECT_EQ(reports[2], (Bytes{0xA1, 0x06, 0x81})) << mode;
  }
}

// Mode 0 reports read A1 03 21, X and Y as little-endian 16-bit values, a left-button byte and a
// zero byte. E.g. 70000 is 0x11170, so only 0x1170 is sent as 70 11, and -1 is sent as FF FF.
TEST(HIDMediaReportConverter, AbsolutePointerReportsOfMode0) {
  expectLastReports(
      {
          {"move",
           {mouse(0, 0x1234, 0x5678)},
           {0xA1, 0x03, 0x21, 0x34, 0x12, 0x78, 0x56, 0x00, 0x00}},
          {"left down carries its position",
           {mouse(2, 10, 20)},
           {0xA1, 0x03, 0x21, 0x0A, 0x00, 0x14, 0x00, 0x01, 0x00}},
          {"move with left held",
           {mouse(2), mouse(0, 1, 2)},
           {0xA1, 0x03, 0x21, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00}},
          {"left up",
           {mouse(2), mouse(1, 3, 4)},
           {0xA1, 0x03, 0x21, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00}},
          {"low 16 bits of 70000 and -1",
           {mouse(0, 70000, -1)},
           {0xA1, 0x03, 0x21, 0x70, 0x11, 0xFF, 0xFF, 0x00, 0x00}},
          // Only the left button is carried; other codes give a field of 0.
          {"right down with left held",
           {mouse(2), mouse(4, 5, 6)},
           {0xA1, 0x03, 0x21, 0x05, 0x00, 0x06, 0x00, 0x00, 0x00}},
          {"wheel", {mouse(5, 7, 8)}, {0xA1, 0x03, 0x21, 0x07, 0x00, 0x08, 0x00, 0x00, 0x00}},
      },
      0);
}

// Mode 1 sends 21 bytes: A1 03, the tip byte, a zero, then X and Y in four bytes each. Two zeros
// follow, then width and height of 0x0FFF, two more zeros and the contact counter's low byte. The
// counter starts at 0 in a fresh state and rises by one per mouse report, giving 00, 01 and 02.
TEST(HIDMediaReportConverter, DigitizerReportsOfMode1SendTwentyOneBytes) {
  expectLastReports(
      {
          {"tip down", {mouse(2, 0x1234, 0x5678)}, {0xA1, 0x03, 0x01, 0x00, 0x34, 0x12, 0x00,
                                                    0x00, 0x78, 0x56, 0x00, 0x00, 0x00, 0x00,
                                                    0xFF, 0x0F, 0xFF, 0x0F, 0x00, 0x00, 0x00}},
          {"move with the tip down, second record",
           {mouse(2), mouse(0, 1, 2)},
           {0xA1, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
            0x00, 0x00, 0x00, 0xFF, 0x0F, 0xFF, 0x0F, 0x00, 0x00, 0x01}},
          {"tip up, third record",
           {mouse(2), mouse(0), mouse(1, 9, 9)},
           {0xA1, 0x03, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00,
            0x00, 0x00, 0x00, 0xFF, 0x0F, 0xFF, 0x0F, 0x00, 0x00, 0x02}},
      },
      1);
}

// The counter is read before it is raised. Starting at 0xFFFE, the report carries FE FF and the
// state becomes 0xFFFF; the next mode-1 report wraps it to 0.
TEST(HIDMediaReportConverter, TheContactCounterCountsMouseRecordsAndWraps) {
  Link link;
  link.state.contactCounter = 0xFFFE;
  HIDReportBuffer report;
  ASSERT_TRUE(link.converter.convertToReport(mouse(0), 1, link.state, report));
  // The whole layout is built: the counter's high byte and the contact count of 1 follow the
  // 21 bytes that are sent.
  EXPECT_EQ(report.length, 21u);
  // Low byte first: 0xFFFE is stored as FE at index 20 and FF at index 21.
  EXPECT_EQ(report.bytes[20], 0xFE);
  EXPECT_EQ(report.bytes[21], 0xFF);
  EXPECT_EQ(report.bytes[22], 0x01);
  EXPECT_EQ(report.bytes[23], 0x00);
  // The report carried the value from before the increment.
  EXPECT_EQ(link.state.contactCounter, 0xFFFF);
  ASSERT_TRUE(link.converter.convertToReport(mouse(2), 1, link.state, report));
  // 0xFFFF plus one wraps to 0 in the 16-bit counter.
  EXPECT_EQ(link.state.contactCounter, 0);
  // Key reports and other modes leave it alone.
  link.feed({key(0x1E, true), mouse(0)}, 2);
  link.feed({mouse(0)}, 0);
  EXPECT_EQ(link.state.contactCounter, 0);
}

// Mode 2 reports read A1 01, a button byte (left 1, right 2, middle 4), then X, Y and the wheel as
// little-endian 16-bit values. E.g. 300 is sent as 2C 01 and -300 as D4 FE. A button or wheel
// event sends zero movement whatever its x, and the wheel takes the event's y.
TEST(HIDMediaReportConverter, RelativeMouseReportsOfMode2) {
  expectLastReports(
      {
          // 16 bits of the movement, where the packer would keep 8.
          {"move of 300, -300",
           {mouse(0, 300, -300)},
           {0xA1, 0x01, 0x00, 0x2C, 0x01, 0xD4, 0xFE, 0x00, 0x00}},
          {"left and middle held, move",
           {mouse(2), mouse(8), mouse(0, -1, -32768)},
           {0xA1, 0x01, 0x05, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00}},
          {"right down",
           {mouse(4, 50, 50)},
           {0xA1, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
          {"right down and up",
           {mouse(4), mouse(3)},
           {0xA1, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
          {"middle down and up",
           {mouse(8), mouse(7)},
           {0xA1, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
          {"wheel (5) of -2",
           {mouse(5, 9, -2)},
           {0xA1, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0xFF}},
          {"wheel (6) of 3 with left held",
           {mouse(2), mouse(6, 0, 3)},
           {0xA1, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00}},
          // An unknown code changes nothing but still reports the buttons.
          {"code 9 with right held",
           {mouse(4), mouse(9, 5, 5)},
           {0xA1, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      },
      2);
}

// Mouse buffers in modes 3, 4 and -1, touch buffers, and raw HID report buffers all return false
// with an empty report.
TEST(HIDMediaReportConverter, OtherModesAndBufferTypesMakeNoReport) {
  for (int32_t mode : {3, 4, -1}) {
    Link link;
    EXPECT_EQ(link.feed({mouse(2), mouse(0, 1, 1)}, mode), (std::vector<Bytes>{{}, {}})) << mode;
    // The left press among the refused events was not recorded either.
    EXPECT_EQ(link.state.mouseButtons, 0) << mode;
    EXPECT_EQ(link.state.contactCounter, 0) << mode;
  }
  Link link;
  // Both are fed in the default mode 2, where mouse buffers are reported, so the refusal comes
  // from the buffer type.
  EXPECT_EQ(link.feed({boost::make_shared<IInputMediaBufferTouch>(1, 2, 3, 0),
                       boost::make_shared<RawMediaBuffer>(IMediaBuffer::TYPE_HID_REPORT, 9)}),
            (std::vector<Bytes>{{}, {}}));
}

// Scan code 0 makes no report. It logs a warning from parseKeyboardEvent and an error from
// convertToReport, and zeroes the buffer's extra field.
TEST(HIDMediaReportConverter, ScanCodeZeroIsNotSentAndClearsTheRecordsExtraField) {
  // Level 0 lets every line through to the captured log, down to trace.
  set_log_level(0);
  Link link;
  // The third argument seeds the record's extra field, read back through eventData() after the
  // feed.
  auto event = boost::make_shared<IInputMediaBufferKeyboard>(0, 0, 0x12345678);
  EXPECT_EQ(link.feed({event}), (std::vector<Bytes>{{}}));
  EXPECT_EQ(event->eventData().extra, 0u);
  const std::string log = testing::libraryLog();
  EXPECT_NE(log.find("warning]: veltramonic::HIDMediaReportConverter::parseKeyboardEvent() "
                     "Currently not translating such keys because they usually have an effect "
                     "on Windows so they are not considered transferrable"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("error]: veltramonic::HIDMediaReportConverter::convertToReport() error "
                     "parsing keyboard event."),
            std::string::npos);
}

// A consumer usage outside both report ranges is logged in four hex digits and discarded, and the
// key is then looked up in the other tables. 0x30 ends in the keyboard table as usage 05, and 0x31
// in the system control table as 0x82.
TEST(HIDMediaReportConverter, AConsumerUsageOutOfRangeFallsThroughToTheOtherSteps) {
  set_log_level(0);
  set_log_enable_private(true);
  auto translator = boost::make_shared<testing::FakeKeyTranslator>();
  // Usage 60 lies between the two consumer reports' ranges (1-54, 96-716).
  translator->consumerKeys = {{0x30, 60}, {0x31, 60}, {0x32, 0}, {0x33, 717}};
  translator->systemControlKeys = {{0x31, 0x82}};
  translator->keys = {{0x30, 0x05}};
  // The fake translator stands in for the configured tables, so only the maps above apply.
  HIDMediaReportConverter converter(translator);
  HIDReportState state;
  HIDReportBuffer report;
  ASSERT_TRUE(converter.convertToReport(key(0x30, true), 2, state, report));
  EXPECT_EQ(Bytes(report.data(), report.data() + report.length),
            (Bytes{0xA1, 0x02, 0x00, 0x00, 0x05, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(converter.convertToReport(key(0x31, true), 2, state, report));
  EXPECT_EQ(Bytes(report.data(), report.data() + report.length), (Bytes{0xA1, 0x06, 0x82}));
  // 0 and 717 are out of range too; with no other translation nothing is sent.
  EXPECT_FALSE(converter.convertToReport(key(0x32, true), 2, state, report));
  EXPECT_FALSE(converter.convertToReport(key(0x33, true), 2, state, report));
  const std::string log = testing::libraryLog();
  // 60, 0 and 717 are 0x003C, 0x0000 and 0x02CD. 0x30 and 0x31 share 60, so one line stands for
  // both.
  for (const char* usage : {"003c", "0000", "02cd"}) {
    EXPECT_NE(log.find(std::string("veltramonic::HIDMediaReportConverter::parseKeyboardEvent() ") +
                       usage + " is out of range consumer key. discarding."),
              std::string::npos)
        << usage << "\n"
        << log;
  }
}

// Without the private flag, only the function-entry trace appears. Translation and report lines
// show up once private logging is on, including the failure for 0x9C, which translates to 0xFF.
TEST(HIDMediaReportConverter, KeyLinesGoToThePrivateLogOnly) {
  set_log_level(0);
  Link link;
  const Events events = {key(0xC7, true), key(0xFD, true), key(0x1E, true), key(0x9C, true)};
  link.feed(events);
  std::string log = testing::libraryLog();
  // Neither phrase may appear while private logging is off.
  EXPECT_EQ(log.find("translated"), std::string::npos) << log;
  EXPECT_EQ(log.find("BT report"), std::string::npos) << log;
  EXPECT_NE(log.find("Entering function veltramonic::HIDMediaReportConverter::parseKeyboardEvent"),
            std::string::npos);

  set_log_enable_private(true);
  // A fresh Link repeats the same translations with private lines enabled. Keyboard lines print
  // the modifier and six slots in hex, and the system control line prints its byte as 0x81.
  Link again;
  again.feed(events);
  log = testing::libraryLog();
  const std::string name = "veltramonic::HIDMediaReportConverter::parseKeyboardEvent() ";
  for (const std::string& line : {
           "trace]: " + name + "translated c7 to 0223",
           "trace]: " + name + "BT report: btCode=a1, reportId=04, keys=02230000",
           "trace]: " + name + "SystemControl - BT report: btCode=a1, reportId=06, keys=0x81",
           "trace]: " + name + "translated scan code 0x1e to 0x04 (30 to 4)",
           "trace]: " + name + "BT report: btCode=a1, reportId=02, modify=00, keys=040000000000",
           "trace]: " + name + "translated scan code 0x9c to 0xff (156 to 255)",
           "error]: " + name + "failed translating keycode: 156",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

// Building through OSALFactory with an empty name and the apple configuration must give a
// converter whose translator received that configuration, and whose constructor logs its entry.
TEST(HIDMediaReportConverter, TheFactoryBuildsItAndItsConstructorIsTraced) {
  set_log_level(0);
  KVStore configuration = appleConfiguration();
  auto converter = OSALFactory().create<HIDMediaReportConverter>("", configuration);
  ASSERT_TRUE(converter);
  HIDReportState state;
  HIDReportBuffer report;
  // The configuration reached its translator: with "apple" the power key is Eject.
  ASSERT_TRUE(converter->convertToReport(key(0xAF, true), 2, state, report));
  EXPECT_EQ(Bytes(report.data(), report.data() + report.length),
            (Bytes{0xA1, 0x04, 0xB8, 0x00, 0x00, 0x00}));
  const std::string log = testing::libraryLog();
  EXPECT_NE(log.find("Entering function "
                     "veltramonic::HIDMediaReportConverter::HIDMediaReportConverter"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace veltramonic
