/*
 * Checks the IMediaBuffer family: the base class's placeholder answers, timestamps counted from
 * library load, the byte layout of mouse, touch and keyboard event records, and how copy and
 * soft_copy treat payload, type, timestamp and ownership. RawMediaBuffer's copy duplicates the
 * payload, while its soft_copy hands over the same pointer and moves the duty to free it, checked
 * through ownsPayload. IInputMediaBufferHID wraps a shared report buffer and exposes that shared
 * pointer itself as its raw bytes. Death tests pin the stops on a missing or mismatched report.
 */
#include "core/input/media_buffer.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "core/input/input_media_buffer_hid.h"
#include "core/input/input_media_buffers.h"
#include "core/input/raw_media_buffer.h"

namespace veltramonic {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes getSize() bytes from getRawBuffer(), so it is called only on concrete buffers; the base
// class would answer a null pointer and 0xFFFFFFFF.
Bytes payloadOf(IMediaBuffer& buffer) {
  const uint8_t* data = buffer.getRawBuffer();
  return Bytes(data, data + buffer.getSize());
}

TEST(MediaBuffer, BaseResults) {
  // The base class answers with placeholders: null for copies and maps, 0xFFFFFFFF for each size
  // field, and kNoTimestamp.
  IMediaBuffer buffer;
  EXPECT_EQ(buffer.copy(), nullptr);
  EXPECT_EQ(buffer.soft_copy(3, 4), nullptr);
  EXPECT_EQ(buffer.map(0), nullptr);
  EXPECT_EQ(buffer.map(), nullptr);
  EXPECT_EQ(buffer.getWidth(), 0xFFFFFFFFu);
  EXPECT_EQ(buffer.getHeight(), 0xFFFFFFFFu);
  EXPECT_EQ(buffer.getStride(), 0xFFFFFFFFu);
  EXPECT_EQ(buffer.getSize(), 0xFFFFFFFFu);
  EXPECT_EQ(buffer.getTimestamp(), IMediaBuffer::kNoTimestamp);
  buffer.setTimestamp(5);
  // The base keeps no timestamp: 5 was set, but kNoTimestamp comes back.
  EXPECT_EQ(buffer.getTimestamp(), IMediaBuffer::kNoTimestamp);
  EXPECT_EQ(buffer.getRawBuffer(), nullptr);
  EXPECT_EQ(buffer.getRawMediaContext(), nullptr);
}

TEST(MediaBuffer, TimestampsCountFromTheLibraryLoad) {
  // The test process loaded the library a moment ago: far less than ten minutes of microseconds.
  const uint64_t before = IMediaBuffer::getNowTimestamp();
  // Microseconds: 600 × 1000 × 1000 = 600,000,000 is ten minutes, and it still fits in 32 bits.
  EXPECT_LT(before, 600u * 1000 * 1000);
  IInputMediaBufferMouse mouse(1, 2, 0);
  RawMediaBuffer raw(IMediaBuffer::TYPE_HID_REPORT, 1);
  const uint64_t after = IMediaBuffer::getNowTimestamp();
  // Buffers made without a timestamp are stamped when they are built, so each stamp falls between
  // before and after.
  for (IMediaBuffer* buffer : std::vector<IMediaBuffer*>{&mouse, &raw}) {
    EXPECT_GE(buffer->getTimestamp(), before);
    EXPECT_LE(buffer->getTimestamp(), after);
  }
  IInputMediaBufferMouse given(1, 2, 0, true, 1234);
  EXPECT_EQ(given.getTimestamp(), 1234u);
}

// The record bytes of each event buffer, integers in network order when the flag is true and
// as given when it is false.
TEST(MediaBuffer, EventRecordsHoldTheirIntegersInNetworkOrder) {
  struct Case {
    const char* name;
    boost::shared_ptr<IMediaBuffer> buffer;
    uint8_t type;
    Bytes record;  // padding bytes are zero
  };
  // With the flag true, integers are stored big-endian: -2 is FF FF FF FE, and touch's 300
  // (0x012C) is 00 00 01 2C. The single-byte fields (7, 3, 1, the key code) take three zero pad
  // bytes. With the flag false, the expected bytes are little-endian, as with 1 stored as 01 00 00
  // 00. A defaulted keyboard extra fills FF FF FF FF.
  const Case cases[] = {
      {"mouse, flag true",
       boost::make_shared<IInputMediaBufferMouse>(1, -2, 7, true, 0, 0x01020304, 0x7FFFFFFF),
       10,
       {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 7, 0, 0, 0, 1, 2, 3, 4, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"mouse, flag false",
       boost::make_shared<IInputMediaBufferMouse>(1, -2, 7, false),
       10,
       {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"touch, flag true",
       boost::make_shared<IInputMediaBufferTouch>(3, 0x0A0B, 300, 1),
       28,
       {3, 0, 0, 0, 0, 0, 0x0A, 0x0B, 0, 0, 0x01, 0x2C, 1, 0, 0, 0}},
      {"keyboard, extra defaulted",
       boost::make_shared<IInputMediaBufferKeyboard>(0x1E, 0),
       9,
       {0x1E, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"keyboard, flag true",
       boost::make_shared<IInputMediaBufferKeyboard>(0x9D, 1, 0x11223344),
       9,
       {0x9D, 1, 0, 0, 0x11, 0x22, 0x33, 0x44}},
      {"keyboard, flag false",
       boost::make_shared<IInputMediaBufferKeyboard>(0x9D, 1, 0x11223344, false),
       9,
       {0x9D, 1, 0, 0, 0x44, 0x33, 0x22, 0x11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.buffer->getType(), c.type);
    EXPECT_EQ(c.buffer->getSize(), c.record.size());
    // For event buffers map() with no argument returns the record itself, while map(0) answers
    // null.
    EXPECT_EQ(c.buffer->map(), c.buffer->getRawBuffer());
    EXPECT_EQ(c.buffer->map(0), nullptr);
    EXPECT_EQ(payloadOf(*c.buffer), c.record);
  }
}

TEST(MediaBuffer, EventCopiesKeepTheStoredBytesAndChooseTheirTimestamp) {
  IInputMediaBufferMouse mouse(1, 2, 3, true, 500, 640, 480);
  mouse.setTimestamp(600);
  // The timestamp set after construction (600, replacing 500) is what copy keeps; soft_copy with
  // TYPE_UNCHANGED keeps the mouse type but takes 42.
  const auto kept = mouse.copy();
  const auto stamped = mouse.soft_copy(IMediaBuffer::TYPE_UNCHANGED, 42);
  for (const auto& copy : {kept, stamped}) {
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getType(), IMediaBuffer::TYPE_MOUSE_EVENT);
    EXPECT_EQ(std::memcmp(copy->getRawBuffer(), mouse.getRawBuffer(), mouse.getSize()), 0);
    // Event buffers' soft_copy also gets its own bytes, unlike RawMediaBuffer's soft_copy below.
    EXPECT_NE(copy->getRawBuffer(), mouse.getRawBuffer());
  }
  EXPECT_EQ(kept->getTimestamp(), 600u);
  EXPECT_EQ(stamped->getTimestamp(), 42u);

  IInputMediaBufferKeyboard key(0x1C, 0, 5);
  const auto keyCopy = key.copy(IMediaBuffer::TYPE_UNCHANGED, 9);
  // The extra 5 was stored big-endian as 00 00 00 05 in bytes 4 to 7, so byte 7 holds 5; copy
  // keeps the bytes as stored rather than encoding them again.
  EXPECT_EQ(payloadOf(*keyCopy)[7], 5);  // still network order, not swapped back
  EXPECT_EQ(keyCopy->getTimestamp(), 9u);
  IInputMediaBufferTouch touch(1, 2, 3, 4, true, 77);
  EXPECT_EQ(touch.copy()->getTimestamp(), 77u);
  EXPECT_EQ(payloadOf(*touch.copy()), payloadOf(touch));
}

TEST(MediaBuffer, RawCopyOwnsItsOwnPayloadAndKeepsTypeAndTimestamp) {
  RawMediaBuffer source(IMediaBuffer::TYPE_HID_REPORT, 3);
  std::memcpy(source.map(), "\x01\x02\x03", 3);
  source.setTimestamp(1000);
  // TYPE_UNCHANGED and kNoTimestamp keep the source's type and its timestamp of 1000.
  const auto copy = source.copy(IMediaBuffer::TYPE_UNCHANGED, IMediaBuffer::kNoTimestamp);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getType(), IMediaBuffer::TYPE_HID_REPORT);
  EXPECT_EQ(copy->getTimestamp(), 1000u);
  EXPECT_EQ(copy->getSize(), 3u);
  EXPECT_NE(copy->getRawBuffer(), source.getRawBuffer());
  EXPECT_EQ(payloadOf(*copy), (Bytes{1, 2, 3}));
  EXPECT_TRUE(source.ownsPayload());
  // Both buffers own and will free their own payloads, since copy allocated new storage (the
  // pointers differ).
  EXPECT_TRUE(boost::dynamic_pointer_cast<RawMediaBuffer>(copy)->ownsPayload());

  // An explicit type and timestamp replace the source's.
  const auto retyped = source.copy(IMediaBuffer::TYPE_HID_REPORT_DESCRIPTOR, 7);
  EXPECT_EQ(retyped->getType(), IMediaBuffer::TYPE_HID_REPORT_DESCRIPTOR);
  EXPECT_EQ(retyped->getTimestamp(), 7u);
}

TEST(MediaBuffer, RawCopyOfAnUnstampedBufferTakesTheCurrentTime) {
  RawMediaBuffer source(IMediaBuffer::TYPE_HID_REPORT, 1);
  // Unlike the stamped source above, where kNoTimestamp kept 1000, an unstamped source makes the
  // copy take the current time.
  source.setTimestamp(IMediaBuffer::kNoTimestamp);
  const uint64_t before = IMediaBuffer::getNowTimestamp();
  const auto copy = source.copy();
  EXPECT_GE(copy->getTimestamp(), before);
  EXPECT_NE(copy->getTimestamp(), IMediaBuffer::kNoTimestamp);
}

TEST(MediaBuffer, RawSoftCopyMovesOwnershipOfTheSamePayload) {
  auto source = boost::make_shared<RawMediaBuffer>(IMediaBuffer::TYPE_HID_REPORT, 2);
  source->setTimestamp(55);
  uint8_t* payload = source->getRawBuffer();
  payload[0] = 0xA5;
  payload[1] = 0x5A;
  // Hands over the same payload pointer; the type comes from the argument, and the timestamp stays
  // 55 because kNoTimestamp was passed.
  const auto moved =
      source->soft_copy(IMediaBuffer::TYPE_HID_REPORT_DESCRIPTOR, IMediaBuffer::kNoTimestamp);
  auto movedRaw = boost::dynamic_pointer_cast<RawMediaBuffer>(moved);
  ASSERT_NE(movedRaw, nullptr);
  EXPECT_EQ(moved->getRawBuffer(), payload);
  EXPECT_EQ(source->getRawBuffer(), payload);  // keeps its pointer...
  EXPECT_FALSE(source->ownsPayload());         // ...but no longer frees it
  EXPECT_TRUE(movedRaw->ownsPayload());
  EXPECT_EQ(moved->getType(), IMediaBuffer::TYPE_HID_REPORT_DESCRIPTOR);
  EXPECT_EQ(moved->getTimestamp(), 55u);
  // A second soft copy of the non-owning source owns nothing either: one free in all
  // (the sanitizer build sees a double free otherwise).
  auto again = boost::dynamic_pointer_cast<RawMediaBuffer>(source->soft_copy());
  EXPECT_FALSE(again->ownsPayload());
  source.reset();
  again.reset();
  // Still alive after the source is gone (the sanitizer build sees a use after free otherwise).
  EXPECT_EQ(payloadOf(*moved), (Bytes{0xA5, 0x5A}));
}

boost::shared_ptr<RawMediaBuffer> report(uint8_t type, uint32_t size) {
  return boost::make_shared<RawMediaBuffer>(type, size);
}

TEST(MediaBuffer, HidBufferWrapsItsReport) {
  const auto wrapped = report(IMediaBuffer::TYPE_HID_REPORT, 9);
  // Arguments in order: data type, report ID 4, the wrapped report, source timestamp 111 and
  // buffer timestamp 222.
  IInputMediaBufferHID hid(IInputMediaBufferHID::DATA_TYPE_HID_INPUT_REPORT, 4, wrapped, 111, 222);
  EXPECT_EQ(hid.getType(), IMediaBuffer::TYPE_HID_REPORT);
  EXPECT_EQ(hid.getSize(), 32u);  // whatever the report's length
  EXPECT_EQ(hid.getTimestamp(), 222u);
  EXPECT_EQ(hid.sourceTimestamp(), 111u);
  // Both map() and getRawBuffer() point at the stored shared pointer, so a caller must cast them
  // back to that type rather than read report bytes.
  EXPECT_EQ(*static_cast<boost::shared_ptr<IMediaBuffer>*>(hid.map()), wrapped);
  EXPECT_EQ(*reinterpret_cast<boost::shared_ptr<IMediaBuffer>*>(hid.getRawBuffer()), wrapped);

  const auto copy = boost::dynamic_pointer_cast<IInputMediaBufferHID>(hid.copy());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->report(), wrapped);  // deep copy
  // The copy's own report still has the original's 9 bytes.
  EXPECT_EQ(copy->report()->getSize(), 9u);
  EXPECT_EQ(copy->reportId(), 4u);
  EXPECT_EQ(copy->getTimestamp(), 222u);
  EXPECT_EQ(hid.soft_copy(IMediaBuffer::TYPE_UNCHANGED, 5)->getTimestamp(), 5u);

  IInputMediaBufferHID descriptor(IInputMediaBufferHID::DATA_TYPE_HID_REPORT_DESCRIPTOR, 0,
                                  report(IMediaBuffer::TYPE_HID_REPORT_DESCRIPTOR, 60), 0, 1);
  // The data type picks the buffer type, and copy keeps it.
  EXPECT_EQ(descriptor.getType(), IMediaBuffer::TYPE_HID_REPORT_DESCRIPTOR);
  EXPECT_EQ(descriptor.copy()->getType(), IMediaBuffer::TYPE_HID_REPORT_DESCRIPTOR);
}

TEST(MediaBufferDeathTest, HidBufferStopsOnAMissingOrMismatchedReport) {
  // The death messages must hold the source path fragment and the failed condition: a null report,
  // or a report whose buffer type disagrees with the data type.
  EXPECT_DEATH(IInputMediaBufferHID(0, 1, nullptr, 0, 0),
               "core/input/iinputmediabufferhid.*report_ != nullptr");
  EXPECT_DEATH(IInputMediaBufferHID(IInputMediaBufferHID::DATA_TYPE_HID_INPUT_REPORT, 1,
                                    report(IMediaBuffer::TYPE_HID_REPORT_DESCRIPTOR, 1), 0, 0),
               "core/input/iinputmediabufferhid.*DATA_TYPE_HID_INPUT_REPORT");
  EXPECT_DEATH(IInputMediaBufferHID(IInputMediaBufferHID::DATA_TYPE_HID_REPORT_DESCRIPTOR, 1,
                                    report(IMediaBuffer::TYPE_HID_REPORT, 1), 0, 0),
               "core/input/iinputmediabufferhid");
}

}  // namespace
}  // namespace veltramonic
