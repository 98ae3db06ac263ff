// The descriptors the PC declares, read by the emulated phone's HID host: every report the
// converter can send, byte for byte as it leaves the PC, decodes with the link's descriptor
// for its mode into the usages and values it was built from; the service record's 98 bytes
// describe the packer's keyboard report but none of the converter's reports.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/input/hid/hid_report_descriptor.h"
#include "tools/phone/hid/format_error.h"
#include "tools/phone/hid/report_decoder.h"
#include "tools/phone/hid/report_descriptor.h"

namespace veltramonic::phone::hid {
namespace {

using Bytes = std::vector<uint8_t>;
using usage_page::kButton;
using usage_page::kConsumer;
using usage_page::kDigitizer;
using usage_page::kGenericDesktop;
using usage_page::kKeyboard;

// kX, kY and kWheel have generic desktop ids of 0x30 or above, the range the decode test treats as
// axes when it checks the relative flag.
constexpr Usage kX{kGenericDesktop, 0x30};
constexpr Usage kY{kGenericDesktop, 0x31};
constexpr Usage kWheel{kGenericDesktop, 0x38};
constexpr Usage kLeft{kButton, 1};
constexpr Usage kRight{kButton, 2};
constexpr Usage kMiddle{kButton, 3};
constexpr Usage kLeftShift{kKeyboard, 0xE1};
constexpr Usage kLeftControl{kKeyboard, 0xE0};
constexpr Usage kTipSwitch{kDigitizer, 0x42};
constexpr Usage kContactId{kDigitizer, 0x51};
constexpr Usage kWidth{kDigitizer, 0x48};
constexpr Usage kHeight{kDigitizer, 0x49};
constexpr Usage kScanTime{kDigitizer, 0x56};

// These wrappers keep each vector's data and size together at every call.
ReportDescriptor parse(const Bytes& bytes) {
  return parseReportDescriptor(bytes.data(), bytes.size());
}

ReportDescriptor serviceRecordDescriptor() {
  return parse(Bytes(kServiceRecordReportDescriptor.begin(), kServiceRecordReportDescriptor.end()));
}

// The message is the whole input message as sent, with the leading A1 and the report id, as
// ConverterReport::message holds it.
DecodedReport decode(const ReportDescriptor& descriptor, const Bytes& message) {
  return decodeBluetoothInputReport(descriptor, message.data(), message.size());
}

// Report id to the bytes after it, for every input report a descriptor declares.
std::map<int, size_t> inputReportLengths(const ReportDescriptor& descriptor) {
  std::map<int, size_t> lengths;
  for (const auto& report : descriptor.reports()) {
    EXPECT_EQ(report.kind, ReportKind::Input) << "report " << int{report.id};
    lengths[report.id] = report.byteLength();
  }
  return lengths;
}

// Mode 3 and mode -1 declare only the four key reports, so they expect keys alone. Mode 2 adds {1,
// 7}, which gives ids 1, 2, 4, 5 and 6.
TEST(DeclaredDescriptors, EachModeDeclaresExactlyTheReportsTheConverterSendsInIt) {
  // Keyboard, consumer (two ids) and system control in every mode, then the mode's pointer.
  const std::map<int, size_t> keys = {{2, 8}, {4, 4}, {5, 4}, {6, 1}};
  struct Case {
    int32_t mode;
    std::map<int, size_t> pointer;
  };
  const Case cases[] = {{0, {{3, 7}}}, {1, {{3, 19}}}, {2, {{1, 7}}}, {3, {}}, {-1, {}}};
  for (const auto& c : cases) {
    const auto descriptor = parse(linkReportDescriptor(c.mode));
    EXPECT_TRUE(descriptor.usesReportIds());
    auto expected = keys;
    // insert cannot clash here: the pointer ids (3 or 1) never equal a key report's id (2, 4, 5 or
    // 6).
    expected.insert(c.pointer.begin(), c.pointer.end());
    EXPECT_EQ(inputReportLengths(descriptor), expected) << "mode " << c.mode;
  }
}

TEST(DeclaredDescriptors, TheServiceRecordBytesDeclareThePackersTwoReports) {
  // The size is checked first, so a changed constant fails on its length rather than inside the
  // decodes below.
  ASSERT_EQ(kServiceRecordReportDescriptor.size(), 98u);
  const auto descriptor = serviceRecordDescriptor();
  // The mouse declares 2 axis bytes under its three axis usages; the keyboard 8 key slots.
  EXPECT_EQ(inputReportLengths(descriptor), (std::map<int, size_t>{{1, 3}, {2, 9}}));
  const Report* mouse = descriptor.find(ReportKind::Input, 1);
  ASSERT_NE(mouse, nullptr);
  // There are fewer slots than usages: two bytes serve three axis usages, so the third usage gets
  // no byte, the mismatch the last test shows.
  EXPECT_EQ(mouse->fields.back().count, 2u);
  EXPECT_EQ(mouse->fields.back().usageCount(), 3u);
}

// The value is signed so that relative axes can expect negative values.
struct ExpectedValue {
  Usage usage;
  int64_t value;
};

// modes lists each link mode whose descriptor must decode the message. values are checked one
// usage at a time by lookup; pressed is compared whole; relative is the flag each axis value must
// carry.
struct ConverterReport {
  const char* what;
  std::vector<int32_t> modes;
  Bytes message;  // as sent: A1, report id, data
  std::vector<ExpectedValue> values;
  std::vector<Usage> pressed;
  bool relative = false;
};

// Multi-byte fields are little-endian: 0x34, 0x12 reads as 0x1234. In 16 bits, 0x2C, 0x01 is 300
// and 0xD4, 0xFE is -300. Key reports go to all three modes, and each pointer report goes only to
// the mode whose layout it has.
std::vector<ConverterReport> converterReports() {
  const std::vector<int32_t> all = {0, 1, 2};
  return {
      {"keyboard: left shift and 'a'",
       all,
       {0xA1, 0x02, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
       {{kLeftControl, 0}, {kLeftShift, 1}},
       {{kKeyboard, 0x04}}},
      {"keyboard: a modifier in a slot, six keys, the media usage EF",
       all,
       {0xA1, 0x02, 0x01, 0x00, 0xE0, 0x04, 0x05, 0x06, 0x07, 0xEF},
       {{kLeftControl, 1}, {kLeftShift, 0}},
       {{kKeyboard, 0xE0},
        {kKeyboard, 0x04},
        {kKeyboard, 0x05},
        {kKeyboard, 0x06},
        {kKeyboard, 0x07},
        {kKeyboard, 0xEF}}},
      {"keyboard: all released", all, {0xA1, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 0}, {}, {}},
      {"consumer: AC Home down (id 4)",
       all,
       {0xA1, 0x04, 0x23, 0x02, 0x00, 0x00},
       {},
       {{kConsumer, 0x223}}},
      {"consumer: AL Select Task down (id 4)",
       all,
       {0xA1, 0x04, 0xA2, 0x01, 0x00, 0x00},
       {},
       {{kConsumer, 0x1A2}}},
      {"consumer: Eject down (id 4)",
       all,
       {0xA1, 0x04, 0xB8, 0x00, 0x00, 0x00},
       {},
       {{kConsumer, 0xB8}}},
      {"consumer: Power down (id 5)",
       all,
       {0xA1, 0x05, 0x30, 0x00, 0x00, 0x00},
       {},
       {{kConsumer, 0x30}}},
      {"consumer: key up (id 4)", all, {0xA1, 0x04, 0x00, 0x00, 0x00, 0x00}, {}, {}},
      {"consumer: key up (id 5)", all, {0xA1, 0x05, 0x00, 0x00, 0x00, 0x00}, {}, {}},
      {"system control: power down", all, {0xA1, 0x06, 0x81}, {}, {{kGenericDesktop, 0x81}}},
      {"system control: wake up", all, {0xA1, 0x06, 0x83}, {}, {{kGenericDesktop, 0x83}}},
      {"system control: key up", all, {0xA1, 0x06, 0x00}, {}, {}},
      {"pointer: move with the left button held",
       {0},
       {0xA1, 0x03, 0x21, 0x34, 0x12, 0x78, 0x56, 0x01, 0x00},
       {{kX, 0x1234}, {kY, 0x5678}, {kLeft, 1}},
       {}},
      {"pointer: the far corner, button up",
       {0},
       {0xA1, 0x03, 0x21, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00},
       {{kX, 65535}, {kY, 65535}, {kLeft, 0}},
       {}},
      {"digitizer: tip down, counter 7",
       {1},
       {0xA1, 0x03, 0x01, 0x00, 0x34, 0x12, 0x00, 0x00, 0x78, 0x56, 0x00,
        0x00, 0x00, 0x00, 0xFF, 0x0F, 0xFF, 0x0F, 0x00, 0x00, 0x07},
       {{kTipSwitch, 1},
        {kContactId, 0},
        {kX, 0x1234},
        {kY, 0x5678},
        {kWidth, 4095},
        {kHeight, 4095},
        {kScanTime, 7}},
       {}},
      {"digitizer: tip up at the origin, counter wrapped to 0x0100",
       {1},
       {0xA1, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0xFF, 0x0F, 0xFF, 0x0F, 0x00, 0x00, 0x00},
       {{kTipSwitch, 0}, {kX, 0}, {kY, 0}, {kScanTime, 0}},
       {}},
      {"relative mouse: a move of (-1, -32768) with left and middle held",
       {2},
       {0xA1, 0x01, 0x05, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00},
       {{kLeft, 1}, {kRight, 0}, {kMiddle, 1}, {kX, -1}, {kY, -32768}, {kWheel, 0}},
       {},
       true},
      {"relative mouse: a move of 300 keeps its 16 bits",
       {2},
       {0xA1, 0x01, 0x00, 0x2C, 0x01, 0xD4, 0xFE, 0x00, 0x00},
       {{kX, 300}, {kY, -300}},
       {},
       true},
      {"relative mouse: right button down",
       {2},
       {0xA1, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       {{kLeft, 0}, {kRight, 1}, {kMiddle, 0}, {kX, 0}},
       {},
       true},
      {"relative mouse: wheel -2",
       {2},
       {0xA1, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0xFF},
       {{kWheel, -2}, {kX, 0}, {kY, 0}},
       {},
       true},
  };
}

// Every report is tried with the descriptor of each of its modes. A FormatError becomes a failure
// labelled with `where`, so the loop goes on to the next case.
TEST(DeclaredDescriptors, EveryConverterReportDecodesWithTheLinkDescriptorOfItsMode) {
  for (const auto& report : converterReports()) {
    for (const int32_t mode : report.modes) {
      const auto descriptor = parse(linkReportDescriptor(mode));
      const std::string where = std::string(report.what) + ", mode " + std::to_string(mode);
      try {
        const auto decoded = decode(descriptor, report.message);
        // The decoded id must equal the byte after A1.
        EXPECT_EQ(decoded.id, report.message[1]) << where;
        for (const auto& want : report.values) {
          const FieldValue* got = decoded.find(want.usage);
          // An ASSERT failure returns from the whole test body, so one missing usage skips every
          // case after it.
          ASSERT_NE(got, nullptr) << where << ": no usage " << want.usage.page << ":"
                                  << want.usage.id;
          EXPECT_EQ(got->value, want.value)
              << where << ": usage " << want.usage.page << ":" << want.usage.id;
          // The relative flag is checked only on generic desktop usages from 0x30 up (here X, Y
          // and the wheel); buttons and keys are not checked.
          if (want.usage.page == kGenericDesktop && want.usage.id >= 0x30) {
            EXPECT_EQ(got->relative, report.relative) << where;
          }
        }
        // pressed is compared as a vector, so count and order matter: the six-key case expects E0,
        // sent in a slot, first and EF last.
        EXPECT_EQ(decoded.pressed, report.pressed) << where;
      } catch (const FormatError& error) {
        ADD_FAILURE() << where << ": " << error.what();
      }
    }
  }
}

TEST(DeclaredDescriptors, APointerReportOfAnotherModeIsRefused) {
  // Id 3 is 7 data bytes in mode 0 and 19 in mode 1; mode 2 declares no id 3, and modes 0
  // and 1 no id 1.
  const Bytes pointer = {0xA1, 0x03, 0x21, 0x34, 0x12, 0x78, 0x56, 0x01, 0x00};
  const Bytes relative = {0xA1, 0x01, 0x05, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00};
  // The 7-byte mode-0 payload does not fit mode 1's 19-byte id 3, and mode 2 has no id 3 at all.
  EXPECT_THROW(decode(parse(linkReportDescriptor(1)), pointer), FormatError);
  EXPECT_THROW(decode(parse(linkReportDescriptor(2)), pointer), FormatError);
  EXPECT_THROW(decode(parse(linkReportDescriptor(0)), relative), FormatError);
  // Mode 3 declares no pointer report, so id 1 is refused there as well.
  EXPECT_THROW(decode(parse(linkReportDescriptor(3)), relative), FormatError);
}

TEST(DeclaredDescriptors, TheServiceRecordBytesDecodeNoConverterReport) {
  const auto descriptor = serviceRecordDescriptor();
  // Every converter report must throw, the key reports included.
  for (const auto& report : converterReports()) {
    // Keyboard: 8 data bytes against 9 declared; mouse: 7 against 3; ids 3 to 6 undeclared.
    EXPECT_THROW(decode(descriptor, report.message), FormatError) << report.what;
  }
}

TEST(DeclaredDescriptors, TheServiceRecordBytesDecodeThePackersKeyboardButNotItsMouse) {
  const auto descriptor = serviceRecordDescriptor();
  // The packer's keyboard report: modifiers and 8 key slots.
  const auto keyboard =
      decode(descriptor, {0xA1, 0x02, 0x02, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B});
  EXPECT_EQ(keyboard.find(kLeftShift)->value, 1);
  EXPECT_EQ(keyboard.pressed.size(), 8u);

  // The packer's mouse report carries X, Y and wheel: one byte more than the 98 bytes declare.
  const Bytes leftDown = {0xA1, 0x01, 0x01, 0x00, 0x00, 0x00};
  try {
    decode(descriptor, leftDown);
    ADD_FAILURE() << "the packer's mouse report decoded with Report Count (2)";
  } catch (const FormatError& error) {
    // The reason is compared whole, so its wording is part of what this test pins.
    EXPECT_EQ(error.reason(), "report 1 has 4 data bytes, its descriptor declares 3");
  }
  // With Report Count (3) it would decode, wheel included.
  Bytes mended(kServiceRecordReportDescriptor.begin(), kServiceRecordReportDescriptor.end());
  // These guards stop the test before it patches a byte that has moved. Byte 49 is the count that
  // the failure message above calls Report Count (2).
  ASSERT_EQ(mended[48], 0x95);
  ASSERT_EQ(mended[49], 0x02);
  mended[49] = 0x03;
  // With three slots, 0x2C gives X 44, 0xFF gives Y -1 as a signed byte, and 0x01 gives wheel 1.
  // The first 0x01 sets the left button.
  const auto decoded = decode(parse(mended), {0xA1, 0x01, 0x01, 0x2C, 0xFF, 0x01});
  EXPECT_EQ(decoded.find(kLeft)->value, 1);
  EXPECT_EQ(decoded.find(kX)->value, 0x2C);
  EXPECT_EQ(decoded.find(kY)->value, -1);
  EXPECT_EQ(decoded.find(kWheel)->value, 1);
}

}  // namespace
}  // namespace veltramonic::phone::hid
