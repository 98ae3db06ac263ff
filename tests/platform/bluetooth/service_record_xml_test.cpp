/*
 * Tests the library's serviceRecordXml writer together with the SDP record codec. throughXml
 * writes a record as XML and reads it back with the test reader, so equality shows that each
 * element kind, integer width and text survives the trip. Further tests check the literal XML for
 * plain and hex texts, how UUID size is chosen on the way back, the MNS record byte for byte and
 * through the session's attribute parsers, wider size fields for long lists and texts, and the
 * refusal of malformed attribute lists.
 */
#include "platform/bluetooth/service_record_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bt/common/sdpparser/sdp_attribute.h"
#include "core/common/error_codes.h"
#include "tests/platform/bluetooth/service_record_xml_reader.h"

namespace veltramonic {
namespace platform {
namespace {

using testing_support::readServiceRecordXml;

// EXPECT rather than ASSERT lets a failed read print its reason and still return, with `read` left
// empty, so the caller's equality check fails as well.
SdpRecord throughXml(const SdpRecord& record) {
  SdpRecord read;
  std::string why;
  EXPECT_TRUE(readServiceRecordXml(serviceRecordXml(record), &read, &why)) << why;
  return read;
}

// The notification server's record as the MAP session has always announced it: service class
// MNS, L2CAP / RFCOMM channel 5 / OBEX, MAP 1.4, "MAP-MNS", features 0x1F, GOEP L2CAP PSM 0x1001.
const std::vector<std::uint8_t> kMnsRecord = {
    0x35, 0x45, 0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x33, 0x09, 0x00, 0x04, 0x35, 0x11,
    0x35, 0x03, 0x19, 0x01, 0x00, 0x35, 0x05, 0x19, 0x00, 0x03, 0x08, 0x05, 0x35, 0x03, 0x19,
    0x00, 0x08, 0x09, 0x00, 0x09, 0x35, 0x08, 0x35, 0x06, 0x19, 0x11, 0x34, 0x09, 0x01, 0x04,
    0x09, 0x01, 0x00, 0x25, 0x07, 'M',  'A',  'P',  '-',  'M',  'N',  'S',  0x09, 0x03, 0x17,
    0x0a, 0x00, 0x00, 0x00, 0x1f, 0x09, 0x02, 0x00, 0x09, 0x10, 0x01};

// Each case goes alone into attribute 0x0300, so a failure names its kind and prints the XML that
// was written.
TEST(ServiceRecordXml, EveryElementKindComesBackAsItWent) {
  const BluetoothUuid target = {0xBB, 0x58, 0x2B, 0x41, 0x42, 0x0C, 0x11, 0xDB,
                                0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
  // Setting the first and last bytes makes both byte order and the top bit visible; the same 16
  // bytes serve as the unsigned and the signed 128-bit case.
  std::vector<std::uint8_t> big(16);
  big[0] = 0x80;
  big[15] = 0x01;
  const std::vector<std::pair<const char*, SdpElement>> cases = {
      {"nil", SdpElement::nil()},
      {"true", SdpElement::boolean(true)},
      {"false", SdpElement::boolean(false)},
      {"uint8", SdpElement::unsignedInteger(0xFE, 1)},
      {"uint16", SdpElement::unsignedInteger(0xBEEF, 2)},
      {"uint32", SdpElement::unsignedInteger(0xDEADBEEF, 4)},
      {"uint64 top bit", SdpElement::unsignedInteger(0x8000000000000001ull, 8)},
      {"int8 negative", SdpElement::signedInteger(-128, 1)},
      {"int16 negative", SdpElement::signedInteger(-2, 2)},
      {"int32", SdpElement::signedInteger(123456, 4)},
      {"int64 lowest", SdpElement::signedInteger(INT64_MIN, 8)},
      {"uint128", SdpElement::integer128(false, big)},
      {"int128", SdpElement::integer128(true, big)},
      {"uuid16", SdpElement::uuid16(0x1133)},
      {"uuid32", SdpElement::uuid32(0x12345678)},
      {"uuid128", SdpElement::uuid128(target)},
      {"text", SdpElement::text("Veltramonic")},
      {"empty text", SdpElement::text("")},
      {"markup in text", SdpElement::text("a<b>&\"c\" 'd'")},
      {"control bytes in text", SdpElement::text(std::string("\x00\x05\n\x7f", 4))},
      {"UTF-8 text", SdpElement::text("T\xC3\xA9l\xC3\xA9phone")},
      {"url", SdpElement::url("http://example.com/?a=1&b=<2>")},
      {"alternative", SdpElement::alternative({SdpElement::uuid16(1), SdpElement::nil()})},
      {"nested sequences",
       SdpElement::sequence(
           {SdpElement::sequence({}), SdpElement::sequence({SdpElement::unsignedInteger(3, 1)})})},
  };
  for (const auto& [name, element] : cases) {
    const SdpRecord record = {{0x0300, element}};
    EXPECT_EQ(throughXml(record), record) << name << "\n" << serviceRecordXml(record);
  }
}

TEST(ServiceRecordXml, ControlBytesGoAsHexAndPrintableTextAsItself) {
  const std::string xml =
      serviceRecordXml({{0x0100, SdpElement::text("MAP-MNS")},
                        {0x0101, SdpElement::text(std::string("\x22\x05", 2))}});
  EXPECT_NE(xml.find("<attribute id=\"0x0100\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<text value=\"MAP-MNS\" />"), std::string::npos) << xml;
  // Once a text holds a control byte, the whole text is hex-encoded, its printable byte included.
  EXPECT_NE(xml.find("<text encoding=\"hex\" value=\"2205\" />"), std::string::npos) << xml;
}

// The XML carries only the value 0x1133, so the reader returns a uuid16; encoding it and reading
// it as a GUID shows the same UUID with 0x1133 in Data1.
TEST(ServiceRecordXml, ASmall32BitUuidArrivesAsThe16BitFormOfTheSameUuid) {
  // The daemon's reader chooses the UUID size from the value; the UUID itself is unchanged.
  const SdpRecord read = throughXml({{0x0001, SdpElement::uuid32(0x1133)}});
  ASSERT_EQ(read.count(0x0001), 1u);
  const std::vector<std::uint8_t> bytes = encodeSdpRecord(read);
  SdpBuffer buffer{bytes.data(), bytes.size()};
  // findSdpAttribute and readSdpValue, like decodeSdpRecord, return a false value on success.
  ASSERT_FALSE(findSdpAttribute(buffer, 0x0001));
  GUID uuid{};
  ASSERT_FALSE(readSdpValue(buffer, uuid));
  EXPECT_EQ(uuid.Data1, 0x1133u);
}

TEST(ServiceRecordXml, TheMnsRecordReadsBackWithTheSessionsAttributeReaders) {
  SdpRecord record;
  ASSERT_FALSE(decodeSdpRecord(kMnsRecord.data(), kMnsRecord.size(), &record));
  ASSERT_EQ(record.size(), 6u);
  EXPECT_EQ(throughXml(record), record);
  // Each element kept its size index: the same 71 bytes, the attributes in ascending order
  // (the hand-built record lists 0x0317 before 0x0200).
  const std::vector<std::uint8_t> bytes = encodeSdpRecord(throughXml(record));
  // An equal length shows that every element kept its size index; the byte comparison stops where
  // the reordered attributes begin.
  EXPECT_EQ(bytes.size(), kMnsRecord.size());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 57),
            std::vector<std::uint8_t>(kMnsRecord.begin(), kMnsRecord.begin() + 57));

  SdpBluetoothProfileDescriptorListAttribute profiles;
  // Each attribute parser is given the whole encoded record and finds its own attribute in it.
  ASSERT_FALSE(profiles.parse(bytes.data(), bytes.size()));
  EXPECT_EQ(profiles.value().descriptor0.uuid.Data1, 0x1134u);
  EXPECT_EQ(profiles.value().descriptor0.version, 0x0104);
  SdpMapSupportedFeaturesAttribute features;
  ASSERT_FALSE(features.parse(bytes.data(), bytes.size()));
  EXPECT_EQ(features.value(), 0x1Fu);
}

TEST(ServiceRecordXml, LongListsAndTextsTakeWiderSizeFields) {
  // Each 16-bit unsigned member encodes as 3 bytes, so 100 of them make 300 = 0x012C, more than an
  // 8-bit size field holds, which forces the 16-bit size form.
  std::vector<SdpElement> many(100, SdpElement::unsignedInteger(7, 2));  // 300 payload bytes
  const SdpElement list = SdpElement::sequence(many);
  const std::vector<std::uint8_t> encoded = list.encode();
  ASSERT_EQ(encoded.size(), 3u + 300u);
  EXPECT_EQ(encoded[0], 0x36);  // sequence, 16-bit size
  EXPECT_EQ(encoded[1], 0x01);
  EXPECT_EQ(encoded[2], 0x2C);
  // 70000 bytes exceed 65535, so the text needs a 32-bit size: one header byte plus four size
  // bytes ahead of the payload.
  const SdpElement text = SdpElement::text(std::string(70000, 'x'));
  const std::vector<std::uint8_t> long_text = text.encode();
  EXPECT_EQ(long_text[0], 0x27);  // text, 32-bit size
  EXPECT_EQ(long_text.size(), 5u + 70000u);
  SdpBuffer buffer{long_text.data(), long_text.size()};
  SdpElement decoded = SdpElement::nil();
  ASSERT_FALSE(SdpElement::decode(buffer, &decoded));
  EXPECT_EQ(decoded, text);
  // Both wide forms also survive the XML round trip.
  EXPECT_EQ(throughXml({{0x0300, list}, {0x0301, text}}),
            (SdpRecord{{0x0300, list}, {0x0301, text}}));
}

TEST(ServiceRecordXml, MalformedAttributeListsAreRefused) {
  // The lambda returns decodeSdpRecord's result, so true means the bytes were refused.
  const auto decode = [](std::vector<std::uint8_t> bytes) {
    SdpRecord record;
    return decodeSdpRecord(bytes.data(), bytes.size(), &record);
  };
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
      {"a value cut short", {0x35, 0x05, 0x09, 0x00, 0x01, 0x0A, 0x00}},
      {"a list longer than the bytes", {0x35, 0x09, 0x09, 0x00, 0x01, 0x08, 0x01}},
      {"bytes after the list", {0x35, 0x05, 0x09, 0x00, 0x01, 0x08, 0x01, 0x00}},
      {"an id that is a UUID", {0x35, 0x05, 0x19, 0x00, 0x01, 0x08, 0x01}},
      {"an id twice", {0x35, 0x0A, 0x09, 0x00, 0x01, 0x08, 0x01, 0x09, 0x00, 0x01, 0x08, 0x02}},
      {"not a list", {0x09, 0x00, 0x01}},
      {"no bytes", {}},
  };
  for (const auto& [name, bytes] : cases) {
    EXPECT_TRUE(decode(bytes)) << name;
  }
  EXPECT_FALSE(decode({0x35, 0x00}));  // an empty record is a record
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
