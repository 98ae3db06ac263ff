// The emulated phone's HID host on descriptors written from the HID 1.11 class definition:
// its appendix examples byte for byte, each item rule on a small descriptor, and the errors a
// malformed descriptor or report must give without reading past its bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/phone/hid/descriptor_item.h"
#include "tools/phone/hid/format_error.h"
#include "tools/phone/hid/report_decoder.h"
#include "tools/phone/hid/report_descriptor.h"

namespace veltramonic::phone::hid {
namespace {

using Bytes = std::vector<uint8_t>;
using usage_page::kButton;
using usage_page::kConsumer;
using usage_page::kGenericDesktop;
using usage_page::kKeyboard;
using usage_page::kLed;

// HID 1.11 Appendix B.1, the boot protocol keyboard.
const Bytes kBootKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};

// HID 1.11 Appendix B.2, the boot protocol mouse.
const Bytes kBootMouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00,
                          0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01,
                          0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05,
                          0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81,
                          0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0};

// parse passes malformed input straight through as the FormatError that the error tests catch.
ReportDescriptor parse(const Bytes& bytes) {
  return parseReportDescriptor(bytes.data(), bytes.size());
}

// Reports are decoded as Input unless a kind is given.
DecodedReport decode(const ReportDescriptor& descriptor, const Bytes& report,
                     ReportKind kind = ReportKind::Input) {
  return decodeReport(descriptor, kind, report.data(), report.size());
}

int64_t valueOf(const DecodedReport& report, uint16_t page, uint16_t id) {
  const FieldValue* value = report.find(Usage{page, id});
  EXPECT_NE(value, nullptr) << "no value for usage " << page << ":" << id;
  return value == nullptr ? -1 : value->value;
}

// Collects the ids that array fields selected, and checks that each one is on the expected page.
std::vector<uint16_t> pressedIds(const DecodedReport& report, uint16_t page) {
  std::vector<uint16_t> ids;
  for (const auto& usage : report.pressed) {
    EXPECT_EQ(usage.page, page);
    ids.push_back(usage.id);
  }
  return ids;
}

// With no Report ID items the reports sit under id 0. The input is 8 modifier bits, one constant
// byte and six 8-bit key slots: 64 bits, 8 bytes. The key array therefore starts at bit 16, inside
// the application collection opened by 0x09 0x06 0xA1 0x01. The output is 5 LED bits plus 3
// padding bits, one byte.
TEST(HidHostBootDescriptors, KeyboardDeclaresModifiersReservedByteKeysAndLeds) {
  const auto descriptor = parse(kBootKeyboard);
  EXPECT_FALSE(descriptor.usesReportIds());
  const Report* input = descriptor.find(ReportKind::Input, 0);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->byteLength(), 8u);
  ASSERT_EQ(input->fields.size(), 3u);
  EXPECT_TRUE(input->fields[1].isConstant());
  EXPECT_EQ(input->fields[2].bitOffset, 16u);
  EXPECT_EQ(input->fields[2].application, (Usage{kGenericDesktop, 0x06}));
  const Report* output = descriptor.find(ReportKind::Output, 0);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->byteLength(), 1u);
}

TEST(HidHostBootDescriptors, KeyboardReportGivesModifierBitsAndPressedKeys) {
  const auto descriptor = parse(kBootKeyboard);
  // Left Shift and Right Alt held, 'a' and 'b' down; the reserved byte holds junk.
  const auto report = decode(descriptor, {0x42, 0x7E, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00});
  ASSERT_EQ(report.values.size(), 8u);
  for (uint16_t usage = 0xE0; usage <= 0xE7; ++usage) {
    const bool held = usage == 0xE1 || usage == 0xE6;
    EXPECT_EQ(valueOf(report, kKeyboard, usage), held ? 1 : 0) << usage;
  }
  EXPECT_EQ(pressedIds(report, kKeyboard), (std::vector<uint16_t>{0x04, 0x05}));
}

TEST(HidHostBootDescriptors, KeyboardLedOutputReport) {
  const auto descriptor = parse(kBootKeyboard);
  // Num Lock and Scroll Lock lit; the three padding bits are ignored.
  const auto report = decode(descriptor, {0xE5}, ReportKind::Output);
  ASSERT_EQ(report.values.size(), 5u);
  EXPECT_EQ(valueOf(report, kLed, 1), 1);
  EXPECT_EQ(valueOf(report, kLed, 2), 0);
  EXPECT_EQ(valueOf(report, kLed, 3), 1);
  EXPECT_EQ(valueOf(report, kLed, 4), 0);
  EXPECT_EQ(valueOf(report, kLed, 5), 0);
}

TEST(HidHostBootDescriptors, MouseReportGivesButtonsAndSignedRelativeAxes) {
  const auto descriptor = parse(kBootMouse);
  // 0x05 sets buttons 1 and 3. The axes have a negative logical minimum, so 0xFF reads as -1 and
  // 0x81 as -127. Input flags 0x06 mark the axes relative, while the buttons' 0x02 does not. With
  // no array field, pressed stays empty.
  const auto report = decode(descriptor, {0x05, 0xFF, 0x81});
  EXPECT_EQ(valueOf(report, kButton, 1), 1);
  EXPECT_EQ(valueOf(report, kButton, 2), 0);
  EXPECT_EQ(valueOf(report, kButton, 3), 1);
  EXPECT_EQ(valueOf(report, kGenericDesktop, 0x30), -1);
  EXPECT_EQ(valueOf(report, kGenericDesktop, 0x31), -127);
  EXPECT_TRUE(report.find(Usage{kGenericDesktop, 0x30})->relative);
  EXPECT_FALSE(report.find(Usage{kButton, 1})->relative);
  EXPECT_TRUE(report.pressed.empty());
}

// Each short item's prefix holds the data size in its low two bits (code 3 means 4 bytes), the
// type in bits 2-3 and the tag in bits 4-7, as HID 1.11 lays out. 0xFE starts a long item: the
// data size (3), the long tag (0x77), then the data.
TEST(HidHostItems, ShortAndLongItemsAreSplitAtTheirSizes) {
  // Usage Page (1 byte), Logical Maximum (2 bytes), Usage (4 bytes), End Collection (none),
  // a long item of 3 data bytes, Logical Minimum (1 byte).
  const Bytes bytes = {0x05, 0x0C, 0x26, 0xFF, 0x00, 0x0B, 0x01, 0x02, 0x03, 0x04,
                       0xC0, 0xFE, 0x03, 0x77, 0xAA, 0xBB, 0xCC, 0x15, 0x81};
  DescriptorItemReader reader(bytes.data(), bytes.size());
  struct Expected {
    ItemType type;
    uint8_t tag;
    size_t offset;
    size_t size;
    uint32_t unsignedValue;
    int32_t signedValue;
  };
  // 0x26 0xFF 0x00 stays 0xFF when signed because two data bytes are sign-extended from bit 15.
  // The lone 0x81 is sign-extended from bit 7 to -127.
  const Expected expected[] = {
      {ItemType::Global, 0, 0, 1, 0x0C, 0x0C},
      {ItemType::Global, 2, 2, 2, 0xFF, 0xFF},
      {ItemType::Local, 0, 5, 4, 0x04030201, 0x04030201},
      {ItemType::Main, 0xC, 10, 0, 0, 0},
      {ItemType::Long, 0x77, 11, 3, 0, 0},
      {ItemType::Global, 1, 17, 1, 0x81, -127},
  };
  for (const auto& want : expected) {
    DescriptorItem item;
    ASSERT_TRUE(reader.next(item)) << "item at " << want.offset;
    EXPECT_EQ(item.type, want.type) << want.offset;
    EXPECT_EQ(item.tag, want.tag) << want.offset;
    // An item's offset is the position of its prefix byte, not of its data.
    EXPECT_EQ(item.offset, want.offset);
    EXPECT_EQ(item.size, want.size) << want.offset;
    if (item.type != ItemType::Long) {
      EXPECT_EQ(item.unsignedValue(), want.unsignedValue) << want.offset;
      EXPECT_EQ(item.signedValue(), want.signedValue) << want.offset;
    } else {
      EXPECT_EQ(item.data[0], 0xAA);
    }
  }
  DescriptorItem item;
  // The reader reports the end with false once the last item has been read.
  EXPECT_FALSE(reader.next(item));
}

// One data field of one 16-bit value under the given logical range items.
struct RangeCase {
  // The range items are placed between the fixed field items and the Input item. minimum and
  // maximum are what the field should hold afterwards, and value is what decoding report gives.
  Bytes rangeItems;
  int64_t minimum;
  int64_t maximum;
  Bytes report;
  int64_t value;
};

// The cases show that the decoder does not clamp to the logical range: 0xFFFF decodes to 65535
// under a maximum of 255, and 0x8000 to -32768 under a minimum of -32767. Whether the field reads
// signed follows the minimum, and in the last case the maximum is read again once the minimum is
// known.
TEST(HidHostItems, LogicalRangesReadSignedOnlyWhenTheMinimumIsNegative) {
  const RangeCase cases[] = {
      // 8-bit extremes as the boot mouse writes them.
      {{0x15, 0x81, 0x25, 0x7F}, -127, 127, {0xFF, 0xFF}, -1},
      // 0..255 written with a one-byte maximum: unsigned, as hosts read it.
      {{0x15, 0x00, 0x25, 0xFF}, 0, 255, {0xFF, 0xFF}, 0xFFFF},
      // A negative one-byte maximum under a negative minimum stays negative.
      {{0x15, 0x80, 0x25, 0xFF}, -128, -1, {0xFE, 0xFF}, -2},
      // 16-bit signed and 32-bit unsigned ranges.
      {{0x16, 0x01, 0x80, 0x26, 0xFF, 0x7F}, -32767, 32767, {0x00, 0x80}, -32768},
      {{0x15, 0x00, 0x27, 0xFF, 0xFF, 0x00, 0x00}, 0, 65535, {0x34, 0x12}, 0x1234},
      // Written the other way round: the maximum is read once the minimum is known.
      {{0x25, 0xFF, 0x15, 0xFF}, -1, -1, {0x00, 0x80}, -32768},
  };
  for (const auto& c : cases) {
    // Generic Desktop page, usage X, Report Size 16 and Report Count 1; the Input item 0x81 0x02
    // closes the field.
    Bytes bytes = {0x05, 0x01, 0x09, 0x30, 0x75, 0x10, 0x95, 0x01};
    bytes.insert(bytes.end(), c.rangeItems.begin(), c.rangeItems.end());
    bytes.insert(bytes.end(), {0x81, 0x02});
    const auto descriptor = parse(bytes);
    const auto& field = descriptor.find(ReportKind::Input, 0)->fields.at(0);
    EXPECT_EQ(field.logicalMinimum, c.minimum) << c.minimum;
    EXPECT_EQ(field.logicalMaximum, c.maximum) << c.minimum;
    EXPECT_EQ(valueOf(decode(descriptor, c.report), kGenericDesktop, 0x30), c.value) << c.minimum;
  }
}

// Field 0 (8 bits, Button page, maximum 0x7F) is declared between Push and Pop. After Pop the
// 1-bit size, the Generic Desktop page and maximum 1 return for X, and a 7-bit constant field pads
// the report to 16 bits. Decoding therefore gives 0x7F for button 1 and bit 0 of the second byte
// for X.
TEST(HidHostItems, PushAndPopRestoreTheGlobalState) {
  const auto descriptor = parse({
      0x05, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01,  // 1 bit, page 1
      0xA4,                                                        // Push
      0x05, 0x09, 0x75, 0x08, 0x25, 0x7F, 0x09, 0x01, 0x81, 0x02,  // 8 bits, page 9
      0xB4,                                                        // Pop
      0x09, 0x30, 0x81, 0x02, 0x75, 0x07, 0x81, 0x01,              // 1 bit, page 1 again
  });
  const Report* report = descriptor.find(ReportKind::Input, 0);
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(report->fields.size(), 3u);
  EXPECT_EQ(report->fields[0].size, 8u);
  EXPECT_EQ(report->fields[1].size, 1u);
  EXPECT_EQ(report->fields[1].logicalMaximum, 1);
  EXPECT_EQ(report->byteLength(), 2u);
  const auto decoded = decode(descriptor, {0x7F, 0x01});
  EXPECT_EQ(valueOf(decoded, kButton, 1), 0x7F);
  EXPECT_EQ(valueOf(decoded, kGenericDesktop, 0x30), 1);
}

TEST(HidHostItems, UsagesTakeThePageInForceAtTheMainItemUnlessTheyCarryTheirOwn) {
  const auto descriptor = parse({
      0x09, 0x30,                    // X, before its page
      0x0B, 0xE9, 0x00, 0x0C, 0x00,  // Volume Increment with its Consumer page
      0x05, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95,
      0x03, 0x81, 0x02, 0x75, 0x05, 0x95, 0x01, 0x81, 0x03,
  });
  // All three 1-bit values are set by 0x07, while the 5-bit constant padding gives no value.
  const auto report = decode(descriptor, {0x07});
  ASSERT_EQ(report.values.size(), 3u);
  // X was declared before any page but takes the page in force at the Input item. The 4-byte usage
  // keeps the Consumer page held in its high 16 bits.
  EXPECT_EQ(report.values[0].usage, (Usage{kGenericDesktop, 0x30}));
  EXPECT_EQ(report.values[1].usage, (Usage{kConsumer, 0xE9}));
  // More values than usages: the last usage stands for the rest.
  EXPECT_EQ(report.values[2].usage, (Usage{kConsumer, 0xE9}));
}

TEST(HidHostItems, DelimitedUsagesCountOnce) {
  // The delimiter set {X | Y} fills one usage slot, taken by X, so the two 4-bit values map to X
  // and then Z.
  const auto descriptor = parse({
      0x05, 0x01, 0xA9, 0x01, 0x09, 0x30, 0x09, 0x31, 0xA9, 0x00,  // {X | Y}
      0x09, 0x32, 0x15, 0x00, 0x25, 0x0F, 0x75, 0x04, 0x95, 0x02, 0x81, 0x02,
  });
  const auto report = decode(descriptor, {0x21});
  ASSERT_EQ(report.values.size(), 2u);
  EXPECT_EQ(report.values[0].usage, (Usage{kGenericDesktop, 0x30}));
  // 0x21: the low nibble 1 is the first field and the high nibble 2 the second.
  EXPECT_EQ(report.values[0].value, 1);
  EXPECT_EQ(report.values[1].usage, (Usage{kGenericDesktop, 0x32}));
  EXPECT_EQ(report.values[1].value, 2);
}

TEST(HidHostReportIds, EachReportIsFoundByItsIdAndChecksItsLength) {
  // Report 1: one byte of buttons; report 2: a two-entry consumer array of 16 bits.
  const auto descriptor = parse({
      0x05, 0x09, 0x85, 0x01, 0x19, 0x01, 0x29, 0x08, 0x15, 0x00, 0x25, 0x01, 0x75,
      0x01, 0x95, 0x08, 0x81, 0x02, 0x05, 0x0C, 0x85, 0x02, 0x15, 0x01, 0x26, 0x9C,
      0x02, 0x19, 0x01, 0x2A, 0x9C, 0x02, 0x75, 0x10, 0x95, 0x02, 0x81, 0x00,
  });
  EXPECT_TRUE(descriptor.usesReportIds());
  const auto buttons = decode(descriptor, {0x01, 0x80});
  EXPECT_EQ(buttons.id, 1);
  // In report 1, 0x80 sets bit 7, which is the eighth button.
  EXPECT_EQ(valueOf(buttons, kButton, 8), 1);
  // 0 lies below the logical minimum: an empty slot.
  const auto consumer = decode(descriptor, {0x02, 0x23, 0x02, 0x00, 0x00});
  EXPECT_EQ(consumer.id, 2);
  EXPECT_EQ(pressedIds(consumer, kConsumer), (std::vector<uint16_t>{0x223}));
  // The array entries go to pressed, so no variable values remain.
  EXPECT_TRUE(consumer.values.empty());
}

// offset is where the FormatError must point, and reason must appear somewhere in its text.
struct BadBytes {
  const char* what;
  Bytes bytes;
  size_t offset;
  const char* reason;
};

// Thirty-three two-byte Collection items put the 33rd at offset 64, and thirty-three one-byte
// Pushes put the 33rd at 32, so each nests at most 32 deep. Usage and range faults point at the
// Input item that uses them. 0x96 0x01 0x04 asks for 1025 × 32 bits, which is 4100 bytes. 0x86
// 0x00 0x01 gives id 256.
TEST(HidHostErrors, MalformedDescriptorsAreRefusedWithTheOffendingItem) {
  Bytes deepCollections;
  for (int i = 0; i < 33; ++i) {
    deepCollections.insert(deepCollections.end(), {0xA1, 0x00});
  }
  Bytes deepPushes(33, 0xA4);
  const BadBytes cases[] = {
      {"item cut short", {0x05, 0x01, 0x26, 0xFF}, 2, "2 data bytes, 1 are left"},
      {"long item cut short", {0xFE, 0x05, 0x00, 0x01}, 0, "declares 5 data bytes"},
      {"long item header cut", {0xFE, 0x05}, 0, "long item cut short"},
      {"reserved item type", {0x05, 0x01, 0x0C}, 2, "reserved type"},
      {"unknown main tag", {0x00}, 0, "unknown main item tag 0"},
      {"unknown global tag", {0xC4}, 0, "unknown global item tag 12"},
      {"unknown local tag", {0x68}, 0, "unknown local item tag 6"},
      {"End Collection alone", {0xC0}, 0, "without an open collection"},
      {"collection left open", {0x05, 0x01, 0xA1, 0x01}, 2, "still open"},
      {"collections too deep", deepCollections, 64, "nested deeper"},
      {"Pop without Push", {0xB4}, 0, "Pop without a Push"},
      {"Push too deep", deepPushes, 32, "Push nested deeper"},
      {"report id 0", {0x85, 0x00}, 0, "Report ID 0"},
      {"report id above 255", {0x86, 0x00, 0x01}, 0, "Report ID 256"},
      {"field of 33 bits", {0x75, 0x21, 0x95, 0x01, 0x81, 0x03}, 4, "Report Size 33"},
      {"minimum alone",
       {0x19, 0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02},
       6,
       "Usage Minimum without"},
      {"maximum alone",
       {0x29, 0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02},
       6,
       "Usage Maximum without"},
      {"range upside down",
       {0x19, 0x05, 0x29, 0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02},
       8,
       "below Usage Minimum"},
      {"range over two pages",
       {0x1B, 1, 0, 1, 0, 0x2B, 2, 0, 2, 0, 0x81, 0x02},
       5,
       "different usage pages"},
      {"empty logical range",
       {0x15, 0x05, 0x25, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02},
       8,
       "above Logical Maximum"},
      {"report id after id-less fields",
       {0x75, 0x08, 0x95, 0x01, 0x81, 0x03, 0x85, 0x01},
       6,
       "after main items that had none"},
      {"report over 4096 bytes",
       {0x75, 0x20, 0x96, 0x01, 0x04, 0x81, 0x03},
       5,
       "longer than 4096 bytes"},
      {"delimiter left open", {0xA9, 0x01, 0x09, 0x01, 0x81, 0x03}, 4, "open delimiter set"},
      {"delimiter closed twice", {0xA9, 0x00}, 0, "closed without being opened"},
  };
  // Each case must throw a FormatError; a descriptor that parses is recorded as a failure.
  for (const auto& c : cases) {
    try {
      parse(c.bytes);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const FormatError& error) {
      EXPECT_EQ(error.offset(), c.offset) << c.what << ": " << error.what();
      EXPECT_NE(error.reason().find(c.reason), std::string::npos) << c.what << ": " << error.what();
    }
  }
}

TEST(HidHostErrors, ReportsThatDoNotMatchTheDescriptorAreRefused) {
  const auto mouse = parse(kBootMouse);
  // A report with id 1 that carries a single constant byte.
  Bytes withIds = {0x85, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x03};
  const auto identified = parse(withIds);
  // A keyboard array whose logical range is wider than its usages.
  const auto loose = parse({0x05, 0x07, 0x19, 0x00, 0x29, 0x03, 0x15, 0x00, 0x25, 0x10, 0x75, 0x08,
                            0x95, 0x01, 0x81, 0x00});
  struct Case {
    const char* what;
    const ReportDescriptor* descriptor;
    Bytes report;
    size_t offset;
    const char* reason;
  };
  // Offsets count from the message start, so with ids the data starts at 1, after the id byte. Too
  // short and too long both fail on the whole length against the 3 declared bytes.
  const Case cases[] = {
      {"too short", &mouse, {0x01, 0x02}, 0, "has 2 data bytes, its descriptor declares 3"},
      {"too long", &mouse, {0x01, 0x02, 0x03, 0x04}, 0, "has 4 data bytes"},
      {"empty with ids", &identified, {}, 0, "empty report"},
      {"undeclared id", &identified, {0x02, 0x00}, 0, "report id 2 is not declared"},
      {"id only", &identified, {0x01}, 1, "has 0 data bytes"},
      {"array entry without usage", &loose, {0x05}, 0, "array entry 5 names no usage"},
  };
  for (const auto& c : cases) {
    try {
      decode(*c.descriptor, c.report);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const FormatError& error) {
      EXPECT_EQ(error.offset(), c.offset) << c.what << ": " << error.what();
      EXPECT_NE(error.reason().find(c.reason), std::string::npos) << c.what << ": " << error.what();
    }
  }
  // An output report is not looked for among the inputs.
  const auto keyboard = parse(kBootKeyboard);
  // The boot keyboard declares only Input and Output reports, so a Feature lookup finds nothing
  // even though an input under id 0 exists.
  EXPECT_THROW(decode(keyboard, {0x01}, ReportKind::Feature), FormatError);
}

TEST(HidHostBluetooth, InputReportsArriveAfterTheDataTransactionHeader) {
  const auto mouse = parse(kBootMouse);
  // The header 0xA1 is stripped and the rest is decoded as the mouse's 3-byte input: 0x01 presses
  // button 1, and 0x0A and 0xF6 read signed as 10 and -10.
  const Bytes message = {0xA1, 0x01, 0x0A, 0xF6};
  const auto report = decodeBluetoothInputReport(mouse, message.data(), message.size());
  EXPECT_EQ(valueOf(report, kButton, 1), 1);
  EXPECT_EQ(valueOf(report, kGenericDesktop, 0x30), 10);
  EXPECT_EQ(valueOf(report, kGenericDesktop, 0x31), -10);

  // Only the 0xA1 header is taken as an input report, and an empty message is refused.
  const Bytes outputHeader = {0xA2, 0x01, 0x0A, 0xF6};
  EXPECT_THROW(decodeBluetoothInputReport(mouse, outputHeader.data(), outputHeader.size()),
               FormatError);
  EXPECT_THROW(decodeBluetoothInputReport(mouse, nullptr, 0), FormatError);
  const Bytes cut = {0xA1, 0x01, 0x0A};
  try {
    decodeBluetoothInputReport(mouse, cut.data(), cut.size());
    ADD_FAILURE() << "a cut report was accepted";
  } catch (const FormatError& error) {
    // The length fault is at offset 0 in the report, which is 1 in the message because of the
    // header byte.
    EXPECT_EQ(error.offset(), 1u);
    EXPECT_EQ(error.reason(), "report 0 has 2 data bytes, its descriptor declares 3");
  }
}

}  // namespace
}  // namespace veltramonic::phone::hid
