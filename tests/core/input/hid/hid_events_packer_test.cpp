/*
 * Checks, byte by byte, the packer that turns mouse and keyboard event buffers into HID reports. A
 * Packer wraps a HIDEventsPacker with a RecordingTarget. Its feed method pushes events through
 * onFrame and unwraps each frame the packer sends into its report bytes. Mouse reports are report
 * id 0x01, a button mask, then x, y and wheel bytes. Keyboard reports are id 0x02, a modifier byte
 * and eight key slots. Either report is preceded by 0xA1 when the packer is built with its
 * transaction byte. Later tests cover logged failures, private log lines, ignored or short
 * buffers, stop, and construction through the factory.
 */
#include "core/input/hid/hid_events_packer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>
#include <string>
#include <vector>

#include "core/common/logging.h"
#include "core/common/osal/osal_factory.h"
#include "core/input/input_media_buffer_hid.h"
#include "core/input/input_media_buffers.h"
#include "core/input/raw_media_buffer.h"
#include "tests/core/input/hid/fake_key_translator.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace {

using Bytes = std::vector<uint8_t>;

// Keeps every frame the packer passes on, in order, so a test can read the reports that an event
// sequence produced.
class RecordingTarget : public IMediaElement {
 public:
  void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override { frames.push_back(buffer); }
  std::vector<boost::shared_ptr<IMediaBuffer>> frames;
};

// The report bytes inside a frame the packer sent.
Bytes reportOf(const boost::shared_ptr<IMediaBuffer>& frame) {
  // A frame of any other type fails the test; the empty result it returns then also fails the byte
  // comparison that follows.
  auto hid = boost::dynamic_pointer_cast<IInputMediaBufferHID>(frame);
  if (!hid) {
    ADD_FAILURE() << "not an IInputMediaBufferHID";
    return {};
  }
  const auto& report = hid->report();
  return Bytes(report->getRawBuffer(), report->getRawBuffer() + report->getSize());
}

// The buffer takes x and y first and the event code last, the reverse of this helper's order.
boost::shared_ptr<IMediaBuffer> mouse(uint8_t code, int32_t x = 0, int32_t y = 0) {
  return boost::make_shared<IInputMediaBufferMouse>(x, y, code);
}

boost::shared_ptr<IMediaBuffer> key(uint8_t code, bool down) {
  // The keyboard buffer takes 0 for a press and 1 for a release.
  return boost::make_shared<IInputMediaBufferKeyboard>(code, down ? 0 : 1);
}

// Each Packer is a fresh packer with an empty configuration and the default input format, so held
// buttons and keys never carry over from one case to the next.
struct Packer {
  explicit Packer(bool transactionByte = false)
      : packer(boost::make_shared<HIDEventsPacker>(KVStore(), InputFormat(), transactionByte)) {
    packer->registerTarget(target);
  }
  // Feeds the events and answers the reports they produced.
  std::vector<Bytes> feed(const std::vector<boost::shared_ptr<IMediaBuffer>>& events) {
    // Clearing first makes the answer hold only the reports of these events, even when the same
    // Packer is fed more than once.
    target->frames.clear();
    for (const auto& event : events) {
      packer->onFrame(event);
    }
    std::vector<Bytes> reports;
    for (const auto& frame : target->frames) {
      reports.push_back(reportOf(frame));
    }
    return reports;
  }
  boost::shared_ptr<RecordingTarget> target = boost::make_shared<RecordingTarget>();
  boost::shared_ptr<HIDEventsPacker> packer;
};

TEST(HIDEventsPacker, MouseReportsByteForByte) {
  struct Case {
    const char* what;
    bool transactionByte;
    std::vector<boost::shared_ptr<IMediaBuffer>> events;
    Bytes last;  // the last report sent
  };
  // As these cases use them, code 0 is a move, 1/2 left up/down, 3/4 right up/down, 7/8 middle
  // up/down, and 5 or 6 the wheel. Left, right and middle are bits 0x01, 0x02 and 0x04. For the
  // move, -300 is 0xFFFFFED4 in two's complement, so its low byte is 0xD4.
  const Case cases[] = {
      {"left down", false, {mouse(2)}, {0x01, 0x01, 0x00, 0x00, 0x00}},
      {"left down, with the header", true, {mouse(2)}, {0xA1, 0x01, 0x01, 0x00, 0x00, 0x00}},
      // Low 8 bits, not clamped: 300 is 0x12C.
      {"move of 300", false, {mouse(0, 300, -300)}, {0x01, 0x00, 0x2C, 0xD4, 0x00}},
      {"move of -1, 127, with left held",
       true,
       {mouse(2), mouse(0, -1, 127)},
       {0xA1, 0x01, 0x01, 0xFF, 0x7F, 0x00}},
      // A button report carries no movement, whatever moved before.
      {"right down after a move", false, {mouse(0, 5, 5), mouse(4)}, {0x01, 0x02, 0, 0, 0}},
      {"middle down, right down", false, {mouse(8), mouse(4)}, {0x01, 0x06, 0, 0, 0}},
      {"left down then up", false, {mouse(2), mouse(1)}, {0x01, 0x00, 0, 0, 0}},
      {"middle down then up", false, {mouse(8), mouse(7)}, {0x01, 0x00, 0, 0, 0}},
      {"right down then up", false, {mouse(4), mouse(3)}, {0x01, 0x00, 0, 0, 0}},
      // The wheel is read from y.
      {"wheel (5) of -2", false, {mouse(5, 9, -2)}, {0x01, 0x00, 0, 0, 0xFE}},
      {"wheel (6) of 258", true, {mouse(6, 0, 258)}, {0xA1, 0x01, 0x00, 0, 0, 0x02}},
  };
  for (const auto& c : cases) {
    Packer p(c.transactionByte);
    const auto reports = p.feed(c.events);
    // Every event yields exactly one report, so the last report belongs to the last event.
    ASSERT_EQ(reports.size(), c.events.size()) << c.what;
    EXPECT_EQ(reports.back(), c.last) << c.what;
  }
}

// Browser and media virtual keys, the only ones the virtual-key table translates: usages F1,
// F2, FA, F3, F0, EF, EE, ED, EB.
constexpr uint8_t kVirtualKeys[] = {0xA6, 0xA7, 0xA8, 0xA9, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};

TEST(HIDEventsPacker, KeyboardReportsHoldEveryPressedKeyAndDropTheNinth) {
  // With the transaction byte, each keyboard report is 11 bytes: 0xA1, id 0x02, the modifiers,
  // then eight slots filled in press order.
  Packer p(true);
  std::vector<boost::shared_ptr<IMediaBuffer>> downs;
  for (uint8_t code : kVirtualKeys) {
    downs.push_back(key(code, true));
  }
  const auto reports = p.feed(downs);
  ASSERT_EQ(reports.size(), 9u);
  EXPECT_EQ(reports[0], (Bytes{0xA1, 0x02, 0x00, 0xF1, 0, 0, 0, 0, 0, 0, 0}));
  const Bytes eightHeld = {0xA1, 0x02, 0x00, 0xF1, 0xF2, 0xFA, 0xF3, 0xF0, 0xEF, 0xEE, 0xED};
  EXPECT_EQ(reports[7], eightHeld);
  // The ninth key is still reported, without itself.
  EXPECT_EQ(reports[8], eightHeld);

  // Releasing frees the slot, which the next key down takes.
  const auto after = p.feed({key(0xA8, false), key(0xB0, true)});
  // Releasing 0xA8 zeroes its slot in place instead of shifting the later keys down. 0xB0 (usage
  // EB) then fills that third slot rather than the end.
  EXPECT_EQ(after[0], (Bytes{0xA1, 0x02, 0x00, 0xF1, 0xF2, 0x00, 0xF3, 0xF0, 0xEF, 0xEE, 0xED}));
  EXPECT_EQ(after[1], (Bytes{0xA1, 0x02, 0x00, 0xF1, 0xF2, 0xEB, 0xF3, 0xF0, 0xEF, 0xEE, 0xED}));
}

TEST(HIDEventsPacker, AKeyDownTwiceTakesTwoSlotsAndOneKeyUpClearsBoth) {
  Packer p;
  const auto reports =
      p.feed({key(0xB3, true), key(0xB3, true), key(0xA6, true), key(0xB3, false)});
  ASSERT_EQ(reports.size(), 4u);
  // 0xB3 translates to E8 and takes a second slot on its repeat. 0xA6 lands in the third slot, and
  // releasing 0xB3 zeroes both E8 slots while F1 keeps its place.
  EXPECT_EQ(reports[1], (Bytes{0x02, 0x00, 0xE8, 0xE8, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(reports[3], (Bytes{0x02, 0x00, 0x00, 0x00, 0xF1, 0, 0, 0, 0, 0}));
}

TEST(HIDEventsPacker, ModifierUsagesSetTheirBitAndTakeASlotToo) {
  auto translator = boost::make_shared<testing::FakeKeyTranslator>();
  // Only the virtual-key table is filled, and the packer is built on this translator directly.
  // 0x11 maps to E0 but is never pressed.
  translator->virtualKeys = {{0x10, 0xE1}, {0x11, 0xE0}, {0x5B, 0xE7}, {0x41, 0x04}};
  auto target = boost::make_shared<RecordingTarget>();
  HIDEventsPacker packer(translator, InputFormat(), false);
  packer.registerTarget(target);
  for (const auto& event : {key(0x10, true), key(0x5B, true), key(0x41, true), key(0x10, false)}) {
    packer.onFrame(event);
  }
  ASSERT_EQ(target->frames.size(), 4u);
  // Each held modifier sets bit (usage − 0xE0): E1 gives 0x02 and E7 gives 0x80, together 0x82.
  // Both usages also take a slot.
  EXPECT_EQ(reportOf(target->frames[2]), (Bytes{0x02, 0x82, 0xE1, 0xE7, 0x04, 0, 0, 0, 0, 0}));
  // Releasing 0x10 clears both the 0x02 bit and the E1 slot; E7 and 04 stay where they were.
  EXPECT_EQ(reportOf(target->frames[3]), (Bytes{0x02, 0x80, 0x00, 0xE7, 0x04, 0, 0, 0, 0, 0}));
}

TEST(HIDEventsPacker, TheReportIsAnInputReportStampedWithItsEventsTime) {
  Packer p;
  // The last argument, 1234, is the event's own time, which the report must carry as its source
  // timestamp. The buffer's own timestamp must fall between the two clock readings around the
  // send.
  auto event = boost::make_shared<IInputMediaBufferMouse>(1, 2, 0, true, 1234);
  const uint64_t before = IMediaBuffer::getNowTimestamp();
  p.packer->onFrame(event);
  ASSERT_EQ(p.target->frames.size(), 1u);
  auto hid = boost::dynamic_pointer_cast<IInputMediaBufferHID>(p.target->frames[0]);
  ASSERT_TRUE(hid);
  EXPECT_EQ(hid->getType(), IMediaBuffer::TYPE_HID_REPORT);
  EXPECT_EQ(hid->report()->getType(), IMediaBuffer::TYPE_HID_REPORT);
  // Five bytes, because Packer defaults to no transaction byte.
  EXPECT_EQ(hid->report()->getSize(), 5u);
  EXPECT_EQ(hid->reportId(), 0u);
  EXPECT_EQ(hid->sourceTimestamp(), 1234u);
  EXPECT_GE(hid->getTimestamp(), before);
  EXPECT_LE(hid->getTimestamp(), IMediaBuffer::getNowTimestamp());
}

TEST(HIDEventsPacker, AnUnknownMouseCodeIsLoggedAndSendsNothing) {
  set_log_level(0);
  Packer p;
  // Code 9 is not a known mouse event: it sends nothing and changes no state, so the move after it
  // still carries the left button.
  const auto reports = p.feed({mouse(2), mouse(9, 4, 4), mouse(0, 1, 1)});
  // Only the button and the move: code 9 changed nothing, left stays held.
  ASSERT_EQ(reports.size(), 2u);
  // A move of 1,1 with the left-button bit still set from the first event.
  EXPECT_EQ(reports[1], (Bytes{0x01, 0x01, 0x01, 0x01, 0x00}));
  const std::string log = testing::libraryLog();
  EXPECT_NE(log.find("BluetoothHIDClientBase::parseMouseEvent - unknown event type:9"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("HIDEventsPacker::onFrame() - error parsing mouse event."), std::string::npos);
  EXPECT_NE(log.find("Entering function veltramonic::HIDEventsPacker::parseMouseEvent"),
            std::string::npos);
}

TEST(HIDEventsPacker, AnUntranslatedKeyIsLoggedAndSendsNothing) {
  set_log_level(0);
  // Turning private logging on lets the keycode and scancode lines below reach the log. 65 is
  // 0x41, and 166 → 241 is 0xA6 → 0xF1.
  set_log_enable_private(true);
  Packer p;
  // 0x41 ('A') has no entry in the virtual-key table.
  EXPECT_TRUE(p.feed({key(0x41, true)}).empty());
  EXPECT_EQ(p.feed({key(0xA6, true)}).size(), 1u);
  const std::string log = testing::libraryLog();
  EXPECT_NE(log.find("BluetoothHIDClientBase::doOnFrame - failed translating keycode: 65"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("HIDEventsPacker::onFrame() - error parsing keyboard event."),
            std::string::npos);
  EXPECT_NE(log.find("HIDEventsPacker::parseKeyboardEvent, scancode: 166 --> hidCode:241, "
                     "modifiers:0x0"),
            std::string::npos);
  EXPECT_NE(log.find("Entering function veltramonic::HIDEventsPacker::parseKeyboardEvent"),
            std::string::npos);
}

TEST(HIDEventsPacker, TypedKeysAndPointerPositionsReachOnlyThePrivateLog) {
  set_log_level(0);
  Packer p(true);
  // The move, the translated key and the untranslated key would each write a private line; none
  // may appear while private logging is off.
  p.feed({mouse(0, 300, -1), key(0xA6, true), key(0x41, true)});
  std::string log = testing::libraryLog();
  EXPECT_EQ(log.find("sending hid mouse event"), std::string::npos) << log;
  EXPECT_EQ(log.find("scancode:"), std::string::npos) << log;
  EXPECT_EQ(log.find("failed translating keycode"), std::string::npos) << log;
  // The failure itself is not private.
  EXPECT_NE(log.find("HIDEventsPacker::onFrame() - error parsing keyboard event."),
            std::string::npos);

  set_log_enable_private(true);
  p.feed({mouse(0, 300, -1)});
  log = testing::libraryLog();
  // axisX:44 is 300 cut to its low byte 0x2C, and btCode a1 is the transaction byte this Packer
  // was built with.
  EXPECT_NE(log.find("HIDEventsPacker::onFrame() sending hid mouse event rep.axisX:44, "
                     "rep.axisY:-1, rep.axisZ:0, , mouse buttons:0x0, rep.reportId:1, "
                     "rep.btCode:a1."),
            std::string::npos)
      << log;
}

TEST(HIDEventsPacker, OtherBufferTypesAreIgnored) {
  Packer p;
  // Neither a touch event nor a raw buffer, even one typed as a HID report, produces a frame.
  EXPECT_TRUE(p.feed({boost::make_shared<IInputMediaBufferTouch>(1, 2, 3, 0),
                      boost::make_shared<RawMediaBuffer>(IMediaBuffer::TYPE_HID_REPORT, 4)})
                  .empty());
}

// A buffer whose payload is shorter than the record it claims to be.
class ShortMouseBuffer : public IMediaBuffer {
 public:
  // Typed as a mouse event but carrying only four bytes; the test expects the packer to drop it
  // rather than send a report.
  uint8_t getType() override { return TYPE_MOUSE_EVENT; }
  uint32_t getSize() override { return 4; }
  uint8_t* getRawBuffer() override { return bytes; }
  uint8_t bytes[4] = {};
};

TEST(HIDEventsPacker, ABufferTooShortForItsRecordIsDropped) {
  Packer p;
  EXPECT_TRUE(p.feed({boost::make_shared<ShortMouseBuffer>()}).empty());
}

TEST(HIDEventsPacker, StopReleasesEverythingAndDropsTheTarget) {
  Packer p;
  // Leaves the left button and F1 held when stop is called.
  p.feed({mouse(2), key(0xA6, true)});
  p.packer->stop();
  p.target->frames.clear();
  // Nothing reaches the recording target until it is registered again.
  p.packer->onFrame(mouse(0, 1, 1));
  EXPECT_TRUE(p.target->frames.empty()) << "stop replaced the target";
  p.packer->registerTarget(p.target);
  const auto reports = p.feed({mouse(0, 1, 1), key(0xA7, true)});
  ASSERT_EQ(reports.size(), 2u);
  // The button byte is 0x00 and the key report holds only F2 (0xA7), so the left button and F1
  // held before stop were released.
  EXPECT_EQ(reports[0], (Bytes{0x01, 0x00, 0x01, 0x01, 0x00}));
  EXPECT_EQ(reports[1], (Bytes{0x02, 0x00, 0xF2, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(HIDEventsPacker, TheFactoryBuildsItAndRegisterTargetIsTraced) {
  set_log_level(0);
  KVStore configuration;
  // Built by name through the factory; the first InputFormat value, 3, comes back as mouseType.
  auto packer =
      OSALFactory().create<HIDEventsPacker>("HIDEventsPacker", configuration, InputFormat(3, 2));
  ASSERT_TRUE(packer);
  EXPECT_EQ(packer->inputFormat().mouseType, 3);
  packer->start();
  packer->registerTarget(boost::make_shared<RecordingTarget>());
  EXPECT_EQ(packer->getName(), "");
  const std::string log = testing::libraryLog();
  const size_t entering =
      log.find("Entering function veltramonic::HIDEventsPacker::registerTarget");
  ASSERT_NE(entering, std::string::npos) << log;
  // Searching from the position of the entering line requires the leaving trace to come after it.
  EXPECT_NE(log.find("Leaving function veltramonic::HIDEventsPacker::registerTarget", entering),
            std::string::npos);
}

}  // namespace
}  // namespace veltramonic
