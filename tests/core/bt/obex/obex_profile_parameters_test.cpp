/*
 * These tests check each PBAP and MAS application parameter class against its tag and its value
 * bytes, then check text cutting and the response parser. The main table builds each parameter
 * through the `make` helper and compares `getTag`, `getLength` and the bytes that `valueOf` reads.
 * Numbers go out big-endian and at the width the tag uses, so wider inputs are truncated or
 * sign-extended. `value()` returns them in host order. Text longer than one length byte can count
 * is cut at a UTF-8 character boundary. `parseResponseParameter` only recognises a
 * new-missed-calls or phonebook-size triple at the start of its input.
 */
#include "core/bt/obex/obex_profile_parameters.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <vector>

namespace veltramonic {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies `getLength()` bytes starting at `getValue()`. For an empty text parameter the range is
// empty.
Bytes valueOf(const ObexApplicationParameter& parameter) {
  const uint8_t* value = parameter.getValue();
  return Bytes(value, value + parameter.getLength());
}

// One expected parameter: the tag byte and the value bytes, without the tag and length prefix.
struct ParameterCase {
  std::string what;
  std::function<boost::shared_ptr<ObexApplicationParameter>()> make;
  uint8_t tag;
  Bytes value;
};

// V is deduced from the argument, so the explicit integer types in the table choose which
// constructor overload P uses. The lambda captures the value by copy, so each call builds a fresh
// parameter.
template <class P, class V>
std::function<boost::shared_ptr<ObexApplicationParameter>()> make(V value) {
  return [value] { return boost::make_shared<P>(value); };
}

TEST(ObexProfileParameters, TagsAndWireForm) {
  // Width rules traced from the rows: a uint16 of 0x0102 sends 01 02. The property selector widens
  // an int32 to eight bytes with sign extension, so 0x85 sends seven zero bytes then 85, -1 sends
  // eight FF bytes, and 0x80000001 sends FF FF FF FF 80 00 00 01. Format 0x101, charset 0x1FF and
  // status value 0x100 keep only their low byte: 01, FF and 00.
  const std::vector<ParameterCase> cases = {
      {"PBAP search value", make<PbapSearchValueParameter>(std::string("Ann")), 0x02,
       Bytes{'A', 'n', 'n'}},
      {"PBAP search property", make<PbapSearchPropertyParameter>(uint8_t{1}), 0x03, Bytes{1}},
      {"PBAP max list count", make<PbapMaxListCountParameter>(uint16_t{0xFFFF}), 0x04,
       Bytes{0xFF, 0xFF}},
      {"PBAP list start offset", make<PbapListStartOffsetParameter>(uint16_t{0x0102}), 0x05,
       Bytes{0x01, 0x02}},
      {"PBAP property selector", make<PbapPropertySelectorParameter>(int32_t{0x85}), 0x06,
       Bytes{0, 0, 0, 0, 0, 0, 0, 0x85}},
      {"PBAP property selector -1 sets every bit", make<PbapPropertySelectorParameter>(-1), 0x06,
       Bytes(8, 0xFF)},
      {"PBAP property selector, sign bit set",
       make<PbapPropertySelectorParameter>(static_cast<int32_t>(0x80000001)), 0x06,
       Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x01}},
      {"PBAP format keeps the low byte", make<PbapFormatParameter>(uint32_t{0x101}), 0x07,
       Bytes{0x01}},
      {"PBAP phonebook size", make<PbapPhonebookSizeParameter>(uint16_t{258}), 0x08,
       Bytes{0x01, 0x02}},
      {"PBAP new missed calls", make<PbapNewMissedCallsParameter>(uint8_t{5}), 0x09, Bytes{5}},
      {"MAS max list count", make<MasMaxListCountParameter>(uint16_t{10}), 0x01, Bytes{0, 10}},
      {"MAS start offset", make<MasStartOffsetParameter>(uint16_t{0x0300}), 0x02,
       Bytes{0x03, 0x00}},
      {"MAS filter recipient", make<MasFilterRecipientParameter>(std::string("+15550100")), 0x07,
       Bytes{'+', '1', '5', '5', '5', '0', '1', '0', '0'}},
      {"MAS filter originator, empty", make<MasFilterOriginatorParameter>(std::string()), 0x08,
       Bytes{}},
      {"MAS attachment on", make<MasAttachmentParameter>(true), 0x0A, Bytes{1}},
      {"MAS attachment off", make<MasAttachmentParameter>(false), 0x0A, Bytes{0}},
      {"MAS transparent", make<MasTransparentParameter>(uint8_t{1}), 0x0B, Bytes{1}},
      {"MAS retry", make<MasRetryParameter>(true), 0x0C, Bytes{1}},
      {"MAS notification status off", make<MasNotificationStatusParameter>(false), 0x0E, Bytes{0}},
      {"MAS parameter mask", make<MasParameterMaskParameter>(uint32_t{0x00010203}), 0x10,
       Bytes{0x00, 0x01, 0x02, 0x03}},
      {"MAS charset keeps the low byte", make<MasCharsetParameter>(uint32_t{0x1FF}), 0x14,
       Bytes{0xFF}},
      {"MAS status indicator", make<MasStatusIndicatorParameter>(uint32_t{1}), 0x17, Bytes{1}},
      {"MAS status value", make<MasStatusValueParameter>(uint32_t{0x100}), 0x18, Bytes{0}},
      {"MAS conversation id", make<MasFilterConversationIdParameter>(std::string("0A1B")), 0x20,
       Bytes{'0', 'A', '1', 'B'}},
      {"MAS conversation filter mask",
       make<MasConversationFilterMaskParameter>(uint32_t{0xFFFFFFFF}), 0x28,
       Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
  };
  // Each row is checked three ways: the tag, the length, and the exact bytes.
  for (const ParameterCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parameter = c.make();
    EXPECT_EQ(parameter->getTag(), c.tag);
    EXPECT_EQ(parameter->getLength(), c.value.size());
    EXPECT_EQ(valueOf(*parameter), c.value);
  }
}

// `value()` converts back from the wire order. -2 comes back as its 64-bit sign-extended form,
// 0xFFFFFFFFFFFFFFFE, not as -2.
TEST(ObexProfileParameters, NumbersReadBackInHostOrder) {
  EXPECT_EQ(PbapPhonebookSizeParameter(258).value(), 258);
  EXPECT_EQ(MasParameterMaskParameter(0xA0B0C0D0).value(), 0xA0B0C0D0u);
  EXPECT_EQ(PbapPropertySelectorParameter(-2).value(), 0xFFFFFFFFFFFFFFFEull);
}

// A triple's length is one byte: longer text is cut to fit rather than sent with a wrapped
// length that would make the phone read the wrong bytes.
TEST(ObexProfileParameters, LongTextIsCutToFitOneTriple) {
  // `sent` is what the parameter must keep after cutting, and its size is the expected
  // `getLength()`.
  struct CutCase {
    std::string what;
    std::string text;
    std::string sent;
  };
  // 254 filler bytes leave one byte free before the 255 limit, so a multi-byte character starting
  // there cannot fit.
  const std::string a254(254, 'a');
  const std::string e = "\xC3\xA9";              // U+00E9, two bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
  // Traces: 254 + 2 = 256 bytes is too long, so the whole é goes and 254 bytes remain. 253 + 2 =
  // 255 fits exactly, and the z after it is dropped. 253 + 4 = 257, so the emoji goes.
  // Continuation bytes 0x80 with no lead byte are not treated as a character, so the cut falls at
  // byte 255.
  const std::vector<CutCase> cases = {
      {"255 bytes fit", std::string(255, 'a'), std::string(255, 'a')},
      {"256 bytes", std::string(256, 'a'), std::string(255, 'a')},
      {"300 bytes, not 300 mod 256", std::string(300, 'b'), std::string(255, 'b')},
      {"a two-byte character across the limit", a254 + e + "z", a254},
      {"a two-byte character ending at the limit", std::string(253, 'a') + e + "z",
       std::string(253, 'a') + e},
      {"a four-byte character across the limit", std::string(253, 'a') + smile,
       std::string(253, 'a')},
      {"not UTF-8 at the cut", a254 + std::string(10, '\x80'), a254 + '\x80'},
  };
  // `value()`, `getLength()` and the raw bytes must all show the same cut text.
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.what);
    const PbapSearchValueParameter parameter(c.text);
    EXPECT_EQ(parameter.value(), c.sent);
    EXPECT_EQ(parameter.getLength(), c.sent.size());
    const uint8_t* value = parameter.getValue();
    EXPECT_EQ(std::string(value, value + parameter.getLength()), c.sent);
  }
}

// `missedCalls` and `phonebookSize` hold -1 when the parse must not yield that type.
TEST(ObexProfileParameters, ParseResponseParameter) {
  struct ResponseCase {
    std::string what;
    Bytes bytes;
    int missedCalls;    // -1: not a new-missed-calls parameter
    int phonebookSize;  // -1: not a phonebook-size parameter
  };
  // Only the tag at index 0 is checked. For missed calls the byte at index 2 is read even when the
  // length byte says 0. Phonebook size needs two value bytes, so 08 02 01 gives null. Anything
  // shorter than one full triple gives null, and a valid triple after an unknown one is not
  // reached.
  const std::vector<ResponseCase> cases = {
      {"new missed calls", {0x09, 0x01, 0x05}, 5, -1},
      {"new missed calls, length byte not consulted", {0x09, 0x00, 0x07, 0xAA}, 7, -1},
      {"phonebook size", {0x08, 0x02, 0x01, 0x02}, -1, 258},
      {"phonebook size truncated", {0x08, 0x02, 0x01}, -1, -1},
      {"other tag", {0x0A, 0x01, 0x00}, -1, -1},
      {"only the first triple counts", {0x0A, 0x01, 0x00, 0x09, 0x01, 0x05}, -1, -1},
      {"too short", {0x09, 0x01}, -1, -1},
      {"empty", {}, -1, -1},
  };
  // Two dynamic casts tell which concrete class came back, and -1 stands in when the cast fails.
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parameter = parseResponseParameter(c.bytes);
    const auto missed = boost::dynamic_pointer_cast<PbapNewMissedCallsParameter>(parameter);
    const auto size = boost::dynamic_pointer_cast<PbapPhonebookSizeParameter>(parameter);
    EXPECT_EQ(missed ? missed->value() : -1, c.missedCalls);
    EXPECT_EQ(size ? size->value() : -1, c.phonebookSize);
    // A non-null result must always be one of the two recognised types.
    EXPECT_EQ(parameter != nullptr, missed || size);
  }
  // The pointer and length overload returns null for a null pointer with size 0.
  EXPECT_EQ(parseResponseParameter(nullptr, 0), nullptr);
}

}  // namespace
}  // namespace veltramonic
