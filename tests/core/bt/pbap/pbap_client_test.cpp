// The PBAP requests as they leave for the phone: object types, names and the exact bytes of
// their application parameters; and the NewMissedCalls walk over an answer's parameters.

#include "core/bt/pbap/pbap_client.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <optional>

#include "tests/core/bt/pbap/fake_obex_client.h"

namespace veltramonic {
namespace {

using Bytes = std::vector<uint8_t>;

// Drives a PbapClient directly over the fake client, so each request can be inspected byte for
// byte.
class PbapClientTest : public ::testing::Test {
 protected:
  // The responder answers every request with body "x" so each future completes. connect() runs
  // first because the fake answers null to any get made while disconnected.
  PbapClientTest()
      : fake_(boost::make_shared<testing::FakeObexClient>(
            [](const testing::FakeRequest&) { return testing::fakeAnswer("x"); })),
        client_(fake_) {
    fake_->connect({});
  }

  // Waits on the future first so the request is certainly recorded, then returns the newest
  // request, or an empty FakeRequest if none was made.
  testing::FakeRequest sent(ObexResponseFuture future) {
    future.get();
    const auto requests = fake_->requests();
    return requests.empty() ? testing::FakeRequest() : requests.back();
  }

  boost::shared_ptr<testing::FakeObexClient> fake_;
  PbapClient client_;
};

// Each two-byte value is big-endian: 300 = 0x012C is sent as 0x01, 0x2C. The selector is the only
// eight-byte value.
TEST_F(PbapClientTest, PhoneBookPullCarriesFormatOffsetCountAndSelectorInOrder) {
  const auto request = sent(client_.requestPhoneBook("telecom/pb.vcf", 300, 300, 0x00200087));
  EXPECT_EQ(request.name, "telecom/pb.vcf");
  EXPECT_EQ(request.type, "x-bt/phonebook");
  EXPECT_EQ(request.rawParameters,
            (Bytes{0x07, 0x01, 0x01,                                               // format 3.0
                   0x05, 0x02, 0x01, 0x2C,                                         // offset 300
                   0x04, 0x02, 0x01, 0x2C,                                         // count 300
                   0x06, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x87}));  // selector
}

TEST_F(PbapClientTest, VCardEntryCarriesFormatAndSelector) {
  const auto request = sent(client_.requestVCardEntry("12.vcf", 0x07FFFFFF));
  EXPECT_EQ(request.name, "12.vcf");
  EXPECT_EQ(request.type, "x-bt/vcard");
  EXPECT_EQ(request.rawParameters,
            (Bytes{0x07, 0x01, 0x01, 0x06, 0x08, 0x00, 0x00, 0x00, 0x00, 0x07, 0xFF, 0xFF, 0xFF}));
}

// An empty search string sends neither a search value nor a search attribute, only offset 0 and
// count 65535 = 0xFFFF. With a search, tag 0x02 carries the four bytes of "+155" and tag 0x03
// carries the final argument, both after offset and count.
TEST_F(PbapClientTest, ListingSendsSearchParametersOnlyWithAValue) {
  const auto plain = sent(client_.requestVCardListing("", 0, 65535, "", 1));
  EXPECT_EQ(plain.type, "x-bt/vcard-listing");
  EXPECT_EQ(plain.rawParameters, (Bytes{0x05, 0x02, 0x00, 0x00, 0x04, 0x02, 0xFF, 0xFF}));

  const auto search = sent(client_.requestVCardListing("telecom/pb.vcf", 0, 1, "+155", 1));
  EXPECT_EQ(search.name, "telecom/pb.vcf");
  EXPECT_EQ(search.rawParameters, (Bytes{0x05, 0x02, 0x00, 0x00, 0x04, 0x02, 0x00, 0x01, 0x02, 0x04,
                                         '+', '1', '5', '5', 0x03, 0x01, 0x01}));
}

// Each case gives an answer's raw parameters and the new missed calls value expected from them, or
// none.
TEST(PbapNewMissedCalls, WalksEveryTriple) {
  struct Case {
    const char* what;
    Bytes parameters;
    std::optional<uint8_t> expected;
  };
  // Tags are stepped over by their length bytes, so a 0x09 byte inside another value is never read
  // as a tag. A triple that runs past the end, a zero-length value and a lone tag all yield
  // nothing.
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"alone", {0x09, 0x01, 0x05}, 5},
      {"behind the phone book size", {0x08, 0x02, 0x00, 0x10, 0x09, 0x01, 0x03}, 3},
      {"behind a long version counter",
       {0x0A, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x09, 0x01, 0x07},
       7},
      {"a tag-9 byte inside another value is not the parameter",
       {0x08, 0x02, 0x09, 0x01},
       std::nullopt},
      {"a triple running past the end", {0x08, 0x04, 0x00, 0x10, 0x09, 0x01}, std::nullopt},
      {"an empty value", {0x09, 0x00}, std::nullopt},
      {"a lone tag", {0x09}, std::nullopt},
  };
  // The case label is streamed into each failure so a failing row can be identified.
  for (const Case& c : cases) {
    EXPECT_EQ(PbapClient::newMissedCalls(c.parameters), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace veltramonic
