/*
 * Checks the SDP readers on hand-built byte strings. The two attribute parsers search an attribute
 * list for their own id and decode its value. skipSdpElement steps over one data element of any
 * kind. readSdpValue reads an integer whose width must match the target field. In each header byte
 * the top five bits give the element type and the low three bits the size index, so 0x35 is a
 * sequence with a one-byte length and 0x09 is a 16-bit unsigned integer. Values are compared only
 * when the expected result is no error.
 */
#include "core/bt/common/sdpparser/sdp_attribute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/error_codes.h"

namespace veltramonic {
namespace {

using Bytes = std::vector<uint8_t>;
using boost::system::error_code;

// Wraps an SdpAttributeErrors value in the error_code that the readers return.
error_code sdpError(SdpAttributeErrors::Enum code) {
  return SdpAttributeErrors::code(code);
}

// A default error_code means no error, so a kOk case tests false in the checks below and its value
// is then compared.
const error_code kOk;
const error_code kNotFound = sdpError(SdpAttributeErrors::AttributeNotFound);
const error_code kBadType = sdpError(SdpAttributeErrors::InvalidTypeDescriptor);
const error_code kBadSizeIndex = sdpError(SdpAttributeErrors::InvalidSizeDescriptor);
const error_code kBadSize = sdpError(SdpAttributeErrors::InvalidSize);

// The MAP record's profile descriptor list: MAP (0x1134), version 1.2.
const Bytes kProfileList = {0x35, 0x0D, 0x09, 0x00, 0x09, 0x35, 0x08, 0x35,
                            0x06, 0x19, 0x11, 0x34, 0x09, 0x01, 0x02};

// One attribute list, paired with the result and the features value expected from
// SdpMapSupportedFeaturesAttribute.
struct FeaturesCase {
  std::string what;
  Bytes bytes;
  error_code result;
  unsigned int features;  // when parsed
};

// Attribute id 791 is 0x0317, the bytes 0x03 0x17 after each 0x09 header. The value must be a
// four-byte integer, signed or unsigned, so a 16-bit or cut-short value gives kBadSize and a text
// value gives kBadType. Only the list's own length bounds the search, whether it is written with
// 0x35 and an 8-bit length or 0x36 and a 16-bit length.
TEST(SdpAttribute, MapSupportedFeatures) {
  const std::vector<FeaturesCase> cases = {
      {"32-bit value", {0x35, 0x08, 0x09, 0x03, 0x17, 0x0A, 0x00, 0x00, 0x00, 0x1F}, kOk, 0x1F},
      {"after another attribute",
       {0x35, 0x0E, 0x09, 0x00, 0x01, 0x19, 0x11, 0x32, 0x09, 0x03, 0x17, 0x0A, 0x00, 0x07, 0xFF,
        0xFF},
       kOk,
       0x0007FFFF},
      {"signed integer element",
       {0x35, 0x08, 0x09, 0x03, 0x17, 0x12, 0x80, 0x00, 0x00, 0x01},
       kOk,
       0x80000001},
      {"16-bit attribute id written as 32 bits",
       {0x35, 0x0A, 0x0A, 0x00, 0x00, 0x03, 0x17, 0x0A, 0x00, 0x00, 0x00, 0x1F},
       kBadSize,
       0},
      {"16-bit value", {0x35, 0x06, 0x09, 0x03, 0x17, 0x09, 0x00, 0x1F}, kBadSize, 0},
      {"value truncated", {0x35, 0x07, 0x09, 0x03, 0x17, 0x0A, 0x00, 0x00, 0x00}, kBadSize, 0},
      {"value is text", {0x35, 0x07, 0x09, 0x03, 0x17, 0x25, 0x02, 'h', 'i'}, kBadType, 0},
      {"attribute absent", kProfileList, kNotFound, 0},
      {"empty list", {0x35, 0x00}, kNotFound, 0},
      {"attribute id of wrong type", {0x35, 0x03, 0x19, 0x03, 0x17}, kBadType, 0},
      {"other attribute's value runs past the list",
       {0x35, 0x05, 0x09, 0x00, 0x01, 0x35, 0x09},
       kBadSize,
       0},
      {"not a sequence", {0x09, 0x03, 0x17}, kBadType, 0},
      {"list longer than the bytes", {0x35, 0x09, 0x09, 0x03, 0x17}, kBadSize, 0},
      {"list size field truncated", {0x36, 0x00}, kBadSize, 0},
      {"empty buffer", {}, kBadSize, 0},
      // The search stays inside the list even when more bytes follow it.
      {"attribute after the list's end",
       {0x35, 0x00, 0x09, 0x03, 0x17, 0x0A, 0x00, 0x00, 0x00, 0x1F},
       kNotFound,
       0},
      {"16-bit list length",
       {0x36, 0x00, 0x08, 0x09, 0x03, 0x17, 0x0A, 0x00, 0x00, 0x00, 0x2A},
       kOk,
       0x2A},
  };
  for (const FeaturesCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new attribute for each case, so no value carries over from an earlier parse.
    SdpMapSupportedFeaturesAttribute attribute;
    EXPECT_EQ(attribute.getAttributeId(), 791);
    // parse takes a pointer and a length; the empty-buffer case passes data() of an empty vector
    // with size 0.
    EXPECT_EQ(attribute.parse(c.bytes.data(), c.bytes.size()), c.result);
    if (!c.result) {
      EXPECT_EQ(attribute.value(), c.features);
    }
  }
}

// One attribute list, paired with the result, UUID text and version expected from the profile
// descriptor list parser.
struct DescriptorCase {
  std::string what;
  Bytes bytes;
  error_code result;
  std::string uuid;  // when parsed
  unsigned short version;
};

// 16- and 32-bit UUIDs are placed on the Bluetooth base UUID, and a 128-bit one prints byte for
// byte in lower-case hex. Each descriptor must be a sequence of a UUID and then a 16-bit version,
// so a bare UUID gives kBadType and a 32-bit version gives kBadSize.
TEST(SdpAttribute, ProfileDescriptorList) {
  const std::vector<DescriptorCase> cases = {
      {"16-bit UUID", kProfileList, kOk, "00001134-0000-1000-8000-00805f9b34fb", 0x0102},
      {"32-bit UUID",
       {0x35, 0x0F, 0x09, 0x00, 0x09, 0x35, 0x0A, 0x35, 0x08, 0x1A, 0x00, 0x01, 0x11, 0x34, 0x09,
        0x01, 0x04},
       kOk,
       "00011134-0000-1000-8000-00805f9b34fb",
       0x0104},
      {"128-bit UUID",
       {0x35, 0x1B, 0x09, 0x00, 0x09, 0x35, 0x16, 0x35, 0x14, 0x1C, 0xBB, 0x58, 0x2B, 0x40, 0x42,
        0x0C, 0x11, 0xDB, 0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66, 0x09, 0x01, 0x03},
       kOk,
       "bb582b40-420c-11db-b0de-0800200c9a66",
       0x0103},
      {"the first of two descriptors",
       {0x35, 0x12, 0x09, 0x00, 0x09, 0x35, 0x0D, 0x35, 0x06, 0x19,
        0x11, 0x34, 0x09, 0x01, 0x04, 0x35, 0x03, 0x19, 0x11, 0x35},
       kOk,
       "00001134-0000-1000-8000-00805f9b34fb",
       0x0104},
      {"descriptor is a bare UUID",
       {0x35, 0x08, 0x09, 0x00, 0x09, 0x35, 0x03, 0x19, 0x11, 0x34},
       kBadType,
       "",
       0},
      {"list is not a sequence", {0x35, 0x06, 0x09, 0x00, 0x09, 0x19, 0x11, 0x34}, kBadType, "", 0},
      {"UUID position holds an integer",
       {0x35, 0x0D, 0x09, 0x00, 0x09, 0x35, 0x08, 0x35, 0x06, 0x09, 0x11, 0x34, 0x09, 0x01, 0x02},
       kBadType,
       "",
       0},
      {"version missing",
       {0x35, 0x0A, 0x09, 0x00, 0x09, 0x35, 0x05, 0x35, 0x03, 0x19, 0x11, 0x34},
       kBadSize,
       "",
       0},
      {"version as 32 bits",
       {0x35, 0x0F, 0x09, 0x00, 0x09, 0x35, 0x0A, 0x35, 0x08, 0x19, 0x11, 0x34, 0x0A, 0x00, 0x00,
        0x01, 0x02},
       kBadSize,
       "",
       0},
      {"descriptor longer than its list",
       {0x35, 0x0D, 0x09, 0x00, 0x09, 0x35, 0x08, 0x35, 0x07, 0x19, 0x11, 0x34, 0x09, 0x01, 0x02},
       kBadSize,
       "",
       0},
      {"128-bit UUID truncated",
       {0x35, 0x0C, 0x09, 0x00, 0x09, 0x35, 0x07, 0x35, 0x05, 0x1C, 0xBB, 0x58, 0x2B, 0x40},
       kBadSize,
       "",
       0},
      {"attribute absent",
       {0x35, 0x08, 0x09, 0x03, 0x17, 0x0A, 0x00, 0x00, 0x00, 0x1F},
       kNotFound,
       "",
       0},
  };
  for (const DescriptorCase& c : cases) {
    SCOPED_TRACE(c.what);
    SdpBluetoothProfileDescriptorListAttribute attribute;
    // Attribute id 9 is the bytes 0x00 0x09 that follow the first 0x09 header in each list.
    EXPECT_EQ(attribute.getAttributeId(), 9);
    EXPECT_EQ(attribute.parse(c.bytes.data(), c.bytes.size()), c.result);
    if (!c.result) {
      // descriptor0 is the first descriptor in the list; in the two-descriptor case the second is
      // not read into it.
      EXPECT_EQ(attribute.value().descriptor0.uuid.toString(), c.uuid);
      EXPECT_EQ(attribute.value().descriptor0.version, c.version);
    }
  }
}

// Skipping must understand every element kind to step over attributes the reader does not want.
TEST(SdpDataElement, SkipsEachKindAndRejectsBadHeaders) {
  struct SkipCase {
    std::string what;
    Bytes bytes;  // one element, then a marker byte 0xEE when the skip succeeds
    error_code result;
  };
  // 0x4A and 0xF8 carry types 9 and 31, which are rejected. 0x1F is a UUID with size index 7, and
  // 0x0D is an integer with size index 5. The size index must suit the type: nil and Boolean take
  // only index 0, text needs a length index from 5 to 7, and a UUID can be 2, 4 or 16 bytes.
  const std::vector<SkipCase> cases = {
      {"nil", {0x00, 0xEE}, kOk},
      {"8-bit unsigned", {0x08, 0x01, 0xEE}, kOk},
      {"64-bit signed", {0x13, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE}, kOk},
      {"128-bit unsigned", {0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xEE}, kOk},
      {"boolean", {0x28, 0x01, 0xEE}, kOk},
      {"text, 8-bit size", {0x25, 0x02, 'h', 'i', 0xEE}, kOk},
      {"URL, 16-bit size", {0x46, 0x00, 0x01, 'u', 0xEE}, kOk},
      {"alternative, 32-bit size", {0x3F, 0x00, 0x00, 0x00, 0x02, 0x08, 0x01, 0xEE}, kOk},
      {"nested sequence", {0x35, 0x03, 0x35, 0x01, 0x00, 0xEE}, kOk},
      {"type 9", {0x4A, 0x00, 0xEE}, kBadType},
      {"type 31", {0xF8, 0xEE}, kBadType},
      {"UUID with size index 7", {0x1F, 0x00, 0x00, 0x00, 0x00, 0xEE}, kBadSizeIndex},
      {"UUID with size index 3", {0x1B, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE}, kBadSizeIndex},
      {"nil with size index 1", {0x01, 0x00, 0x00, 0xEE}, kBadSizeIndex},
      {"boolean with size index 1", {0x29, 0x00, 0x01, 0xEE}, kBadSizeIndex},
      {"text with size index 0", {0x20, 0xEE}, kBadSizeIndex},
      {"integer with size index 5", {0x0D, 0x01, 0x00, 0xEE}, kBadSizeIndex},
      {"payload past the end", {0x25, 0x05, 'a'}, kBadSize},
      {"32-bit size field truncated", {0x27, 0x00, 0x00}, kBadSize},
      {"fixed payload truncated", {0x0A, 0x00, 0x00}, kBadSize},
      {"nothing", {}, kBadSize},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.what);
    // skipSdpElement moves this pointer and byte count forward in place.
    SdpBuffer buffer{c.bytes.data(), c.bytes.size()};
    EXPECT_EQ(skipSdpElement(buffer), c.result);
    // On success exactly the marker byte must remain, which shows that the whole element, and
    // nothing past it, was consumed.
    if (!c.result) {
      ASSERT_EQ(buffer.sizeLeft, 1u);
      EXPECT_EQ(buffer.data[0], 0xEE);
    }
  }
}

// A Boolean element is one byte, so it never matches a 16- or 32-bit field.
TEST(SdpDataElement, IntegerWidthMustMatchTheField) {
  struct WidthCase {
    std::string what;
    Bytes bytes;
    error_code as16;
    error_code as32;
  };
  // An integer of the wrong width or a Boolean gives kBadSize. A type that is neither integer nor
  // Boolean, such as UUID or nil, gives kBadType.
  const std::vector<WidthCase> cases = {
      {"16 bits", {0x09, 0x12, 0x34}, kOk, kBadSize},
      {"32 bits", {0x0A, 0x00, 0x00, 0x12, 0x34}, kBadSize, kOk},
      {"8 bits", {0x08, 0x12}, kBadSize, kBadSize},
      {"boolean", {0x28, 0x01}, kBadSize, kBadSize},
      {"UUID", {0x19, 0x12, 0x34}, kBadType, kBadType},
      {"nil", {0x00}, kBadType, kBadType},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each width reads a fresh buffer over the same bytes, so the 32-bit read does not depend on
    // what the 16-bit read consumed.
    SdpBuffer first{c.bytes.data(), c.bytes.size()};
    uint16_t value16 = 0;
    EXPECT_EQ(readSdpValue(first, value16), c.as16);
    SdpBuffer second{c.bytes.data(), c.bytes.size()};
    uint32_t value32 = 0;
    EXPECT_EQ(readSdpValue(second, value32), c.as32);
    // The bytes are big-endian, so 0x12 0x34 and 0x00 0x00 0x12 0x34 both give 0x1234.
    if (!c.as16) {
      EXPECT_EQ(value16, 0x1234);
    }
    if (!c.as32) {
      EXPECT_EQ(value32, 0x1234u);
    }
  }
}

}  // namespace
}  // namespace veltramonic
