// Reports built by the library, read back by the emulated phone's HID host (written from the
// HID class definition, not from our packing code): every converter report kind in every mode
// decodes with the descriptor the link declares for that mode into the keys, buttons and
// positions it was built from; the packer's reports are checked against the 98-byte descriptor
// of the service record they were made for.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>
#include <string>
#include <vector>

#include "core/common/osal/osal_factory.h"
#include "core/input/hid/hid_events_packer.h"
#include "core/input/hid/hid_media_report_converter.h"
#include "core/input/hid/hid_report_descriptor.h"
#include "core/input/input_media_buffer_hid.h"
#include "core/input/input_media_buffers.h"
#include "tests/core/input/hid/fake_key_translator.h"
#include "tools/phone/hid/format_error.h"
#include "tools/phone/hid/report_decoder.h"
#include "tools/phone/hid/report_descriptor.h"

namespace veltramonic {
namespace {

using phone::hid::DecodedReport;
using phone::hid::FormatError;
using phone::hid::ReportDescriptor;
using phone::hid::Usage;
namespace page = phone::hid::usage_page;

using Bytes = std::vector<uint8_t>;
using Events = std::vector<boost::shared_ptr<IMediaBuffer>>;

// Usages the cases look up in decoded reports, as page and id; the decoder reports values and
// pressed keys by these.
constexpr Usage kX{page::kGenericDesktop, 0x30};
constexpr Usage kY{page::kGenericDesktop, 0x31};
constexpr Usage kWheel{page::kGenericDesktop, 0x38};
constexpr Usage kLeft{page::kButton, 1};
constexpr Usage kRight{page::kButton, 2};
constexpr Usage kMiddle{page::kButton, 3};
constexpr Usage kLeftControl{page::kKeyboard, 0xE0};
constexpr Usage kLeftShift{page::kKeyboard, 0xE1};
constexpr Usage kTipSwitch{page::kDigitizer, 0x42};
constexpr Usage kWidth{page::kDigitizer, 0x48};
constexpr Usage kHeight{page::kDigitizer, 0x49};
constexpr Usage kScanTime{page::kDigitizer, 0x56};

// Same helpers as in the converter tests: mouse takes (code, x, y), and key sends 0 for a press
// and 1 for a release.
boost::shared_ptr<IMediaBuffer> mouse(uint8_t code, int32_t x = 0, int32_t y = 0) {
  return boost::make_shared<IInputMediaBufferMouse>(x, y, code);
}

boost::shared_ptr<IMediaBuffer> key(uint8_t code, bool down) {
  return boost::make_shared<IInputMediaBufferKeyboard>(code, down ? 0 : 1);
}

// Wraps the phone tool's descriptor parser for a byte vector.
ReportDescriptor parse(const Bytes& bytes) {
  return phone::hid::parseReportDescriptor(bytes.data(), bytes.size());
}

// Decimal page:id, used only in failure messages.
std::string name(const Usage& usage) {
  return std::to_string(usage.page) + ":" + std::to_string(usage.id);
}

// One field the decoded report must hold. The value is compared after decoding, so signed relative
// axes are written negative.
struct Expected {
  Usage usage;
  int64_t value;
};

struct Case {
  const char* what;
  std::vector<int32_t> modes;
  Events events;  // fed in order; the last one's report is decoded
  uint8_t id;     // the report id the phone sees
  std::vector<Expected> values;
  // Usages decoded as pressed, in the decoder's order; empty means nothing is held.
  std::vector<Usage> pressed;
  bool relative = false;  // whether the pointer axes decode as relative
};

// Key, consumer and system reports are built the same in every mode, so they must decode with each
// mode's descriptor.
const std::vector<int32_t> kEveryMode = {0, 1, 2};

// Expected values are what the decoder reads, not bytes. E.g. 0xA0 held with five keys decodes as
// keyboard usage EF, the far corner must read 65535 rather than -1, and a tip-up after a move has
// scan time 2 as the third contact report.
std::vector<Case> converterCases() {
  return {
      {"keys: shift and a",
       kEveryMode,
       {key(0x2A, true), key(0x1E, true)},
       2,
       {{kLeftShift, 1}, {kLeftControl, 0}},
       {{page::kKeyboard, 0xE1}, {page::kKeyboard, 0x04}}},
      {"keys: six held, the media usage EF among them",
       kEveryMode,
       {key(0x1D, true), key(0x02, true), key(0x03, true), key(0x04, true), key(0x05, true),
        key(0xA0, true)},
       2,
       {{kLeftControl, 1}},
       {{page::kKeyboard, 0xE0},
        {page::kKeyboard, 0x1E},
        {page::kKeyboard, 0x1F},
        {page::kKeyboard, 0x20},
        {page::kKeyboard, 0x21},
        {page::kKeyboard, 0xEF}}},
      {"keys: released", kEveryMode, {key(0x2A, true), key(0x2A, false)}, 2, {{kLeftShift, 0}}, {}},
      {"consumer: Home (AC Home, id 4)",
       kEveryMode,
       {key(0xC7, true)},
       4,
       {},
       {{page::kConsumer, 0x223}}},
      {"consumer: application key (id 4)",
       kEveryMode,
       {key(0xAA, true)},
       4,
       {},
       {{page::kConsumer, 0x1A2}}},
      {"consumer: power key (id 5)",
       kEveryMode,
       {key(0xAF, true)},
       5,
       {},
       {{page::kConsumer, 0x30}}},
      {"consumer: Home released", kEveryMode, {key(0xC7, true), key(0xC7, false)}, 4, {}, {}},
      {"consumer: power key released", kEveryMode, {key(0xAF, false)}, 5, {}, {}},
      {"system: power down", kEveryMode, {key(0xFD, true)}, 6, {}, {{page::kGenericDesktop, 0x81}}},
      {"system: sleep", kEveryMode, {key(0xFE, true)}, 6, {}, {{page::kGenericDesktop, 0x82}}},
      {"system: wake up", kEveryMode, {key(0xFF, true)}, 6, {}, {{page::kGenericDesktop, 0x83}}},
      {"system: released", kEveryMode, {key(0xFD, false)}, 6, {}, {}},
      {"absolute pointer: move with left held",
       {0},
       {mouse(2), mouse(0, 0x1234, 0x5678)},
       3,
       {{kX, 0x1234}, {kY, 0x5678}, {kLeft, 1}},
       {}},
      {"absolute pointer: the far corner, left up",
       {0},
       {mouse(2), mouse(1, 65535, 65535)},
       3,
       {{kX, 65535}, {kY, 65535}, {kLeft, 0}},
       {}},
      {"digitizer: tip down, first contact report",
       {1},
       {mouse(2, 0x1234, 0x5678)},
       3,
       {{kTipSwitch, 1},
        {kX, 0x1234},
        {kY, 0x5678},
        {kWidth, 4095},
        {kHeight, 4095},
        {kScanTime, 0}},
       {}},
      {"digitizer: move, then tip up, third report",
       {1},
       {mouse(2), mouse(0, 10, 20), mouse(1, 30, 40)},
       3,
       {{kTipSwitch, 0}, {kX, 30}, {kY, 40}, {kScanTime, 2}},
       {}},
      {"relative mouse: move of 300, -300",
       {2},
       {mouse(0, 300, -300)},
       1,
       {{kX, 300}, {kY, -300}, {kWheel, 0}, {kLeft, 0}},
       {},
       true},
      {"relative mouse: left and middle held, move",
       {2},
       {mouse(2), mouse(8), mouse(0, -1, -32768)},
       1,
       {{kLeft, 1}, {kRight, 0}, {kMiddle, 1}, {kX, -1}, {kY, -32768}},
       {},
       true},
      {"relative mouse: right button",
       {2},
       {mouse(4)},
       1,
       {{kLeft, 0}, {kRight, 1}, {kMiddle, 0}},
       {},
       true},
      {"wheel: -2 with left held",
       {2},
       {mouse(2), mouse(5, 0, -2)},
       1,
       {{kWheel, -2}, {kLeft, 1}, {kX, 0}},
       {},
       true},
      {"wheel: 120", {2}, {mouse(6, 0, 120)}, 1, {{kWheel, 120}}, {}, true},
  };
}

// Each case runs in each of its modes with a fresh converter and state, feeding every event but
// decoding only the last one's report.
TEST(ReportRoundTrip, EveryConverterReportDecodesWithTheLinkDescriptorOfItsMode) {
  for (const auto& c : converterCases()) {
    for (const int32_t mode : c.modes) {
      const std::string where = std::string(c.what) + ", mode " + std::to_string(mode);
      // The report decodes against the descriptor the link declares for this mode, the layout the
      // phone would be told.
      const auto descriptor = parse(linkReportDescriptor(mode));
      HIDMediaReportConverter converter{KVStore()};
      HIDReportState state;
      HIDReportBuffer report;
      bool made = false;
      for (const auto& event : c.events) {
        // made keeps only the last call's result; earlier events just build state.
        made = converter.convertToReport(event, mode, state, report);
      }
      ASSERT_TRUE(made) << where;
      // A FormatError fails only this case and mode; the loops go on to the rest.
      try {
        const DecodedReport decoded =
            phone::hid::decodeBluetoothInputReport(descriptor, report.data(), report.length);
        EXPECT_EQ(decoded.id, c.id) << where;
        for (const auto& want : c.values) {
          const auto* got = decoded.find(want.usage);
          ASSERT_NE(got, nullptr) << where << ": no usage " << name(want.usage);
          EXPECT_EQ(got->value, want.value) << where << ": " << name(want.usage);
          // The relative flag is checked only on the axes and wheel, whose absolute or relative
          // kind changes with the mode.
          if (want.usage == kX || want.usage == kY || want.usage == kWheel) {
            EXPECT_EQ(got->relative, c.relative) << where << ": " << name(want.usage);
          }
        }
        // Pressed usages are compared as a whole ordered list, so a missing or extra key fails.
        EXPECT_EQ(decoded.pressed, c.pressed) << where;
      } catch (const FormatError& error) {
        ADD_FAILURE() << where << ": " << error.what();
      }
    }
  }
}

// The packer's output, as the bytes of each report it sent.
struct PackerRun {
  // Registering the target here means every frame the packer emits is collected from the first
  // event on.
  explicit PackerRun(boost::shared_ptr<IHIDKeyTranslator> translator)
      : packer(std::move(translator), InputFormat(), true) {
    packer.registerTarget(target);
  }
  // Feeds every event, then returns the bytes of the packer's last frame. If no frame came, it
  // records a failure and returns an empty vector.
  Bytes last(const Events& events) {
    for (const auto& event : events) {
      packer.onFrame(event);
    }
    if (target->frames.empty()) {
      ADD_FAILURE() << "no report";
      return {};
    }
    // The raw buffer of the HID frame's report holds the bytes as sent, header included.
    const auto hid = boost::dynamic_pointer_cast<IInputMediaBufferHID>(target->frames.back());
    const auto& raw = hid->report();
    return Bytes(raw->getRawBuffer(), raw->getRawBuffer() + raw->getSize());
  }
  // Collects every frame the packer sends, in order.
  struct Target : IMediaElement {
    void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override {
      frames.push_back(buffer);
    }
    std::vector<boost::shared_ptr<IMediaBuffer>> frames;
  };
  boost::shared_ptr<Target> target = boost::make_shared<Target>();
  HIDEventsPacker packer;
};

// Parses the 98-byte service record descriptor afresh on each call.
ReportDescriptor serviceRecordDescriptor() {
  return parse(Bytes(kServiceRecordReportDescriptor.begin(), kServiceRecordReportDescriptor.end()));
}

// The fake maps virtual keys 0x10, 0x41 and 0x5A to usages E1, 04 and 1D. The packer sends A1 02,
// modifier 02 for shift, then the usages in order, with no zero byte after the modifier as the
// converter has.
TEST(ReportRoundTrip, ThePackersKeyboardReportDecodesWithTheServiceRecordBytes) {
  auto translator = boost::make_shared<testing::FakeKeyTranslator>();
  translator->virtualKeys = {{0x10, 0xE1}, {0x41, 0x04}, {0x5A, 0x1D}, {0xA6, 0xF1}};
  PackerRun run(translator);
  const Bytes sent = run.last({key(0x10, true), key(0x41, true), key(0x5A, true)});
  ASSERT_EQ(sent, (Bytes{0xA1, 0x02, 0x02, 0xE1, 0x04, 0x1D, 0, 0, 0, 0, 0}));
  const auto decoded =
      phone::hid::decodeBluetoothInputReport(serviceRecordDescriptor(), sent.data(), sent.size());
  EXPECT_EQ(decoded.id, 2);
  // Shift is decoded from the modifier bit, not from its slot.
  EXPECT_EQ(decoded.find(kLeftShift)->value, 1);
  // The key slots declare usages 0 to 0x65: the shift's own slot (E1) reads as nothing.
  EXPECT_EQ(decoded.pressed,
            (std::vector<Usage>{{page::kKeyboard, 0x04}, {page::kKeyboard, 0x1D}}));
}

TEST(ReportRoundTrip, ThePackersMediaKeysAreOutsideTheServiceRecordsKeyRange) {
  // The real virtual-key table gives only the usages E8 to FA, above the declared 0x65: a phone
  // holding the 98 bytes sees the report but no key in it.
  PackerRun run(OSALFactory().create<IHIDKeyTranslator>("", KVStore()));
  // 0xA6 and 0xB3 translate to F1 and E8, which land in the key slots.
  const Bytes sent = run.last({key(0xA6, true), key(0xB3, true)});
  ASSERT_EQ(sent, (Bytes{0xA1, 0x02, 0x00, 0xF1, 0xE8, 0, 0, 0, 0, 0, 0}));
  const auto decoded =
      phone::hid::decodeBluetoothInputReport(serviceRecordDescriptor(), sent.data(), sent.size());
  EXPECT_EQ(decoded.id, 2);
  // The report id still reads 2, but no slot value falls within the declared range.
  EXPECT_TRUE(decoded.pressed.empty());
}

TEST(ReportRoundTrip, ThePackersMouseReportIsOneByteLongerThanTheServiceRecordDeclares) {
  PackerRun run(boost::make_shared<testing::FakeKeyTranslator>());
  // Buttons, X, Y and wheel take one byte each: left held gives 01, 300 keeps its low byte 2C, and
  // -1 is FF.
  const Bytes sent = run.last({mouse(2), mouse(0, 300, -1)});
  ASSERT_EQ(sent, (Bytes{0xA1, 0x01, 0x01, 0x2C, 0xFF, 0x00}));
  try {
    phone::hid::decodeBluetoothInputReport(serviceRecordDescriptor(), sent.data(), sent.size());
    // Reached only if decoding did not throw.
    ADD_FAILURE() << "the packer's mouse report decoded with Report Count (2)";
  } catch (const FormatError& error) {
    EXPECT_EQ(error.reason(), "report 1 has 4 data bytes, its descriptor declares 3");
  }
  // With the count mended to 3 the same bytes decode: buttons, X, Y and the wheel.
  Bytes mended(kServiceRecordReportDescriptor.begin(), kServiceRecordReportDescriptor.end());
  // Checks that the byte being patched still holds the Report Count's 2 before it becomes 3.
  ASSERT_EQ(mended[49], 0x02);
  mended[49] = 0x03;
  const auto decoded =
      phone::hid::decodeBluetoothInputReport(parse(mended), sent.data(), sent.size());
  EXPECT_EQ(decoded.find(kLeft)->value, 1);
  EXPECT_EQ(decoded.find(kX)->value, 0x2C);  // 300's low byte, as phones have always had it
  EXPECT_EQ(decoded.find(kY)->value, -1);
  EXPECT_EQ(decoded.find(kWheel)->value, 0);
}

}  // namespace
}  // namespace veltramonic
