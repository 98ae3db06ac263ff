/*
 * These tests check how OBEX header objects turn their input into an id, a value kind, a length
 * and value bytes. Each table case builds a header inside a lambda and is checked through the base
 * `ObexHeader` interface, so every header type is held to the same four getters. The application
 * parameters header joins its parameters as tag, length and value triples, with multi-byte numbers
 * in big-endian order. The Length and Body headers are checked on their own, because their values
 * are read through `getValue` rather than compared as whole byte vectors.
 */
#include "core/bt/obex/obex_header.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/bt/obex/obex_constants.h"
#include "core/bt/obex/obex_profile_parameters.h"

namespace veltramonic {
namespace {

using Bytes = std::vector<uint8_t>;

// One table row: `make` builds the header only when the loop runs it, `value` is the exact byte
// string expected, and its size doubles as the expected `getLength()`.
struct HeaderCase {
  std::string what;
  std::function<boost::shared_ptr<ObexHeader>()> make;
  uint8_t id;
  ObexValueKind kind;
  Bytes value;
};

// Max list count 10 then start offset 0, which the first case expects as 01 02 00 0A and 02 02 00
// 00: tag, one length byte, then the value in big-endian order.
ObexApplicationParameterList maxCountThenOffset() {
  return {boost::make_shared<MasMaxListCountParameter>(10),
          boost::make_shared<MasStartOffsetParameter>(0)};
}

TEST(ObexHeader, IdKindLengthAndValueBytes) {
  const std::vector<HeaderCase> cases = {
      {"parameters in list order",
       [] { return boost::make_shared<ObexApplicationParametersHeader>(maxCountThenOffset()); },
       0x4C, ObexValueKind::ByteSequence, Bytes{0x01, 0x02, 0x00, 0x0A, 0x02, 0x02, 0x00, 0x00}},
      {"parameters in the opposite order",
       [] {
         // Swapping the two entries swaps the two triples in the output, so the header writes
         // parameters in list order and does not sort them by tag.
         ObexApplicationParameterList list = maxCountThenOffset();
         std::swap(list[0], list[1]);
         return boost::make_shared<ObexApplicationParametersHeader>(list);
       },
       0x4C, ObexValueKind::ByteSequence, Bytes{0x02, 0x02, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
      {"no parameters",
       [] {
         // An empty list gives an empty value and a length of zero, not an error.
         return boost::make_shared<ObexApplicationParametersHeader>(ObexApplicationParameterList{});
       },
       0x4C, ObexValueKind::ByteSequence, Bytes{}},
      {"mixed kinds, an empty pointer skipped",
       [] {
         // The null entry adds no bytes. The charset takes one byte, the recipient text is sent
         // without a NUL (07 02 '+' '1'), and the mask 0x000A0B0C becomes four big-endian bytes.
         return boost::make_shared<ObexApplicationParametersHeader>(ObexApplicationParameterList{
             boost::make_shared<MasCharsetParameter>(1), nullptr,
             boost::make_shared<MasFilterRecipientParameter>("+1"),
             boost::make_shared<MasParameterMaskParameter>(0x000A0B0C)});
       },
       0x4C, ObexValueKind::ByteSequence,
       Bytes{0x14, 0x01, 0x01, 0x07, 0x02, '+', '1', 0x10, 0x04, 0x00, 0x0A, 0x0B, 0x0C}},
      {"type with its NUL", [] { return boost::make_shared<ObexTypeHeader>(kObexTypeMessage); },
       0x42, ObexValueKind::ByteSequence,
       Bytes{'x', '-', 'b', 't', '/', 'm', 'e', 's', 's', 'a', 'g', 'e', 0}},
      {"null type is an empty one", [] { return boost::make_shared<ObexTypeHeader>(nullptr); },
       0x42, ObexValueKind::ByteSequence, Bytes{0}},
      {"MAP access target",
       [] { return boost::make_shared<ObexTargetHeader>(kMapMessageAccessTarget); }, 0x46,
       ObexValueKind::ByteSequence,
       Bytes{0xBB, 0x58, 0x2B, 0x40, 0x42, 0x0C, 0x11, 0xDB, 0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C,
             0x9A, 0x66}},
      {"PBAP target",
       [] { return boost::make_shared<ObexTargetHeader>(kPbapPhonebookAccessTarget); }, 0x46,
       ObexValueKind::ByteSequence,
       Bytes{0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8, 0x09, 0x66, 0x08, 0x00, 0x20, 0x0C,
             0x9A, 0x66}},
      {"MAP notification target",
       [] { return boost::make_shared<ObexTargetHeader>(kMapMessageNotificationTarget); }, 0x46,
       ObexValueKind::ByteSequence,
       Bytes{0xBB, 0x58, 0x2B, 0x41, 0x42, 0x0C, 0x11, 0xDB, 0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C,
             0x9A, 0x66}},
  };
  // SCOPED_TRACE puts the case name on every failure inside the loop, so a table row that fails
  // can be found.
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const boost::shared_ptr<ObexHeader> header = c.make();
    EXPECT_EQ(header->getId(), c.id);
    EXPECT_EQ(header->getValueKind(), c.kind);
    // The length must equal the size of the copied value, so `getLength` and `copyValue` cannot
    // drift apart.
    EXPECT_EQ(header->getLength(), c.value.size());
    EXPECT_EQ(header->copyValue(), c.value);
  }
}

// `getTarget` gives back the same GUID object that was passed in, and its text form is lower case
// with dashes.
TEST(ObexHeader, TargetKeepsTheGuidAsGivenForTheTransport) {
  const ObexTargetHeader header(kMapMessageAccessTarget);
  EXPECT_EQ(header.getTarget(), kMapMessageAccessTarget);
  EXPECT_EQ(header.getTarget().toString(), "bb582b40-420c-11db-b0de-0800200c9a66");
}

// Reading the four value bytes back with memcpy gives 0x01020304 again, so this header keeps host
// byte order. The client put test checks the wire form separately.
TEST(ObexHeader, LengthIsAFourByteIntegerInHostOrder) {
  const ObexLengthHeader header(0x01020304);
  EXPECT_EQ(header.getId(), 0xC3);
  EXPECT_EQ(header.getValueKind(), ObexValueKind::FourByte);
  ASSERT_EQ(header.getLength(), 4u);
  const uint8_t* value = nullptr;
  header.getValue(&value);
  uint32_t number = 0;
  std::memcpy(&number, value, sizeof(number));
  EXPECT_EQ(number, 0x01020304u);
}

// The body header keeps the caller's pointer and does not copy, so the buffer must outlive the
// header.
TEST(ObexHeader, BodyRefersToTheCallersBytes) {
  std::string text = "BEGIN:BMSG";
  const ObexBodyHeader header(reinterpret_cast<const uint8_t*>(text.data()),
                              static_cast<uint32_t>(text.size()));
  EXPECT_EQ(header.getId(), 0x48);
  const uint8_t* value = nullptr;
  header.getValue(&value);
  // The pointer comparison proves no copy was made.
  EXPECT_EQ(value, reinterpret_cast<const uint8_t*>(text.data()));
  EXPECT_EQ(header.getLength(), text.size());
  text[0] = 'X';  // not a copy: the request sends what the buffer holds then
  EXPECT_EQ(header.copyValue().front(), 'X');

  // A null pointer with a nonzero size becomes an empty value of length 0, so the size is ignored
  // when there are no bytes.
  const ObexBodyHeader empty(nullptr, 10);
  EXPECT_EQ(empty.getLength(), 0u);
  EXPECT_TRUE(empty.copyValue().empty());
}

}  // namespace
}  // namespace veltramonic
