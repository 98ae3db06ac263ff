// The emulated phone's frame, driven as a child process: its peer-map entry, its control
// channel, and each fault of its script as our OBEX engine's client meets it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <future>

#include "core/common/error_codes.h"
#include "platform/obex/obex_client.h"
#include "platform/obex/obex_protocol.h"
#include "platform/peer_map.h"
#include "tests/tools/phone/map_test_client.h"
#include "tests/tools/phone/phone_process.h"

namespace veltramonic::testing {
namespace {

using platform::ObexRequestResult;
namespace obex = platform::obex;

// True when needle occurs as one contiguous run anywhere in haystack; an empty needle is found at
// the start, so it always counts as present.
bool containsBytes(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// The profile descriptor (MAP 0x1134 and the version, as data elements) and the supported
// features attribute (0x0317, a 32-bit value) in a record's bytes.
Bytes profileDescriptor(std::uint16_t version) {
  // The version fills the last two bytes, high byte first: 0x0104 gives 0x01 then 0x04, which is
  // how the record's bytes are searched for a given version.
  return {0x19,
          0x11,
          0x34,
          0x09,
          static_cast<std::uint8_t>(version >> 8),
          static_cast<std::uint8_t>(version)};
}
// The first four bytes of the full features check in the first test, without the 32-bit value, so
// it matches a record that carries the attribute whatever features it lists.
const Bytes kFeaturesAttribute = {0x09, 0x03, 0x17, 0x0A};

// A missing entry fails the test with the raw entry line and yields default endpoints, so the
// checks that follow fail on their own instead of reading through a null pointer.
platform::PeerEndpoints entryOf(const PhoneProcess& phone) {
  const platform::PeerMap map = platform::PeerMap::load(phone.peerMapPath());
  const platform::PeerEndpoints* entry = map.find(0x001122334455);
  EXPECT_NE(entry, nullptr) << phone.peerMapEntry();
  return entry != nullptr ? *entry : platform::PeerEndpoints{};
}

// With --mns the entry must name exactly that endpoint for the PC's notification server, while the
// phone's MAP port is whatever it bound: nonzero, and equal to the port its ready line reported.
TEST(PhoneFrame, WritesAPeerMapEntryWithItsRealPortAndRecord) {
  PhoneProcess phone({"--mns", "127.0.0.1:47000"});
  const platform::PeerEndpoints entry = entryOf(phone);
  EXPECT_EQ(entry.map, phone.mapEndpoint());
  EXPECT_NE(phone.mapEndpoint().port(), 0);
  EXPECT_EQ(entry.mns,
            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 47000));
  ASSERT_FALSE(entry.mapRecord.empty()) << phone.peerMapEntry();
  // Service class MAP MAS (0x1132), MAP 1.4, and the features of a phone with conversations.
  EXPECT_TRUE(containsBytes(entry.mapRecord, {0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x32}));
  EXPECT_TRUE(containsBytes(entry.mapRecord, profileDescriptor(0x0104)));
  EXPECT_TRUE(containsBytes(entry.mapRecord, {0x09, 0x03, 0x17, 0x0A, 0x00, 0x10, 0x02, 0xBF}));
}

// The environment variable is process-wide: it points the library's peer map at this phone's file,
// and it is cleared at the end of the test.
TEST(PhoneFrame, TheLibrarysPeerMapRoutesAPhoneClientToIt) {
  PhoneProcess phone;
  setenv(platform::kPeerMapVariable, phone.peerMapPath().c_str(), 1);
  // What the library's MAP session does: a client made from the phone's address, which the
  // peer map sends over TCP to the phone's port.
  std::unique_ptr<platform::ObexClient> client =
      platform::ObexClient::forPeer(0x001122334455, platform::ObexSettings{});
  // The promise hands the result from the callback to this thread, which waits with a bound, so a
  // phone that never answers fails the test instead of hanging it.
  std::promise<ObexRequestResult> done;
  client->connect(kMasTarget, platform::fromShortUuid(0x1132),
                  [&done](ObexRequestResult result) { done.set_value(std::move(result)); });
  auto answer = done.get_future();
  ASSERT_EQ(answer.wait_for(kPhonePatience), std::future_status::ready);
  const ObexRequestResult result = answer.get();
  EXPECT_TRUE(result.succeeded()) << describe(result);
  // The phone logs each request it serves; the first such line not yet taken must be this client's
  // CONNECT.
  EXPECT_EQ(phone.waitFor("request")["op"], "connect");
  unsetenv(platform::kPeerMapVariable);
}

// Three phones in turn, each in its own scope, so each ends before the next starts.
TEST(PhoneFrame, ProfilesShapeTheServiceRecord) {
  {
    PhoneProcess phone({"--profile", "no-record"});
    const platform::PeerEndpoints entry = entryOf(phone);
    EXPECT_TRUE(entry.mapRecord.empty()) << phone.peerMapEntry();
    EXPECT_EQ(entry.map, phone.mapEndpoint());
    // Without --mns the PC's server may listen anywhere.
    EXPECT_EQ(entry.mns->port(), 0);
  }
  {
    // The map-0101 profile lists that version and no features attribute at all, whereas
    // --map-version alone (next block) changes only the version and keeps the attribute.
    PhoneProcess phone({"--profile", "map-0101"});
    const platform::PeerEndpoints entry = entryOf(phone);
    EXPECT_TRUE(containsBytes(entry.mapRecord, profileDescriptor(0x0101)));
    EXPECT_FALSE(containsBytes(entry.mapRecord, kFeaturesAttribute));
  }
  {
    PhoneProcess phone({"--map-version", "0x0102"});
    const platform::PeerEndpoints entry = entryOf(phone);
    EXPECT_TRUE(containsBytes(entry.mapRecord, profileDescriptor(0x0102)));
    EXPECT_TRUE(containsBytes(entry.mapRecord, kFeaturesAttribute));
  }
}

// Each case pairs a command with a fragment of the reason the phone must give; matching a fragment
// keeps the test off the exact wording. A missing why field reads "(absent)", which contains none
// of these fragments, so it fails too.
TEST(PhoneFrame, ControlChannelRefusesWhatItCannotDo) {
  PhoneProcess phone;
  const struct {
    const char* command;
    const char* why;
  } cases[] = {
      {"dance", "unknown command"},
      {"fault map:drop", "not SERVICE:KIND:N"},
      {"fault map:explode:2", "not drop, silent, hold or error"},
      {"fault map:drop:0", "start at 1"},
      {"fault map:error:2", "needs its response code"},
      {"fault map:error:2:0x20", "not an error"},
      {"fault map:drop:2:0xC3", "only an error fault"},
      {"fault fax:drop:2", "this phone serves only"},
      {"event new-message text=hi", "from= is needed"},
      {"event read handle=FFFFFFFFFFFFFFF0", "names no message"},
      {"event shift handle=0000000000000001 to=attic", "to= is not"},
  };
  for (const auto& c : cases) {
    const PhoneLine answer = phone.command(c.command);
    EXPECT_EQ(answer.kind, "error") << c.command;
    EXPECT_NE(answer["why"].find(c.why), std::string::npos) << c.command << ": " << answer.text;
  }
}

// Each fault, aimed at the second packet the phone receives (the first is CONNECT).
class PhoneFaults : public ::testing::Test {
 protected:
  // 1.5 s lets the silent test's client give up quickly; the hold test builds its own client with
  // a longer timeout.
  void SetUp() override {
    settings_.inactivityTimeout = std::chrono::milliseconds(1500);
    // Only the client is made here; each test arms its fault first and connects itself, so packet
    // 1 is this link's CONNECT.
    client_ = std::make_unique<MapTestClient>(phone_.mapEndpoint(), settings_);
  }

  void connect() {
    const auto answer = client_->connect();
    ASSERT_TRUE(answer && answer->succeeded()) << describe(answer);
  }

  // A GET with no name and default MAP parameters; sent after connect(), it is the phone's second
  // packet, the one each fault below aims at.
  std::optional<ObexRequestResult> listFolders() {
    return client_->get("x-obex/folder-listing", std::nullopt, MapParameters());
  }

  PhoneProcess phone_;
  platform::ObexSettings settings_;
  std::unique_ptr<MapTestClient> client_;
};

// A drop must reach the client as a transport disconnect, not an OBEX response, and the phone must
// still accept a new link on the same port afterwards.
TEST_F(PhoneFaults, DropClosesTheLinkAtThatPacketAndTheNextLinkIsServed) {
  ASSERT_EQ(phone_.command("fault map:drop:2").kind, "ok");
  connect();
  const auto answer = listFolders();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error, ObexErrors::code(ObexErrors::TransportDisconnected)) << describe(answer);
  const PhoneLine fault = phone_.waitFor("fault");
  EXPECT_EQ(fault["kind"], "drop");
  EXPECT_EQ(fault["packet"], "2");
  EXPECT_EQ(fault["opcode"], "83");  // the GET, final
  // Waiting for the closed event makes the new link start only after the phone has finished with
  // the old one.
  phone_.waitFor("link", [](const PhoneLine& line) { return line["event"] == "closed"; });

  MapTestClient again(phone_.mapEndpoint(), settings_);
  const auto connected = again.connect();
  EXPECT_TRUE(connected && connected->succeeded()) << describe(connected);
}

TEST_F(PhoneFaults, SilentLeavesTheRequestUnansweredUntilTheClientGivesUp) {
  ASSERT_EQ(phone_.command("fault map:silent:2").kind, "ok");
  connect();
  const auto answer = listFolders();
  ASSERT_TRUE(answer);
  // The client's own 1.5 s inactivity timeout ends the wait, so the error is asio's timed_out
  // rather than any response code.
  EXPECT_EQ(answer->error, boost::asio::error::timed_out) << describe(answer);
  EXPECT_EQ(phone_.waitFor("fault")["kind"], "silent");
  // The phone never answered: its server saw only the CONNECT.
  EXPECT_FALSE(phone_.seen("request", [](const PhoneLine& line) { return line["op"] == "get"; }))
      << phone_.transcript();
}

TEST_F(PhoneFaults, HoldKeepsTheAnswerUntilReleased) {
  // A client that would wait long enough: the release comes from this thread meanwhile.
  settings_.inactivityTimeout = std::chrono::seconds(20);
  // Replaces the client from SetUp before connecting; the fault is still armed before connect, so
  // packet 2 remains the GET.
  client_ = std::make_unique<MapTestClient>(phone_.mapEndpoint(), settings_);
  ASSERT_EQ(phone_.command("fault map:hold:2").kind, "ok");
  connect();
  // The GET blocks until the phone answers, and the answer only comes after this thread sends
  // release, so the GET runs on another thread.
  auto pending = std::async(std::launch::async, [this] { return listFolders(); });
  EXPECT_EQ(phone_.waitFor("fault")["kind"], "hold");
  // A zero wait checks without blocking that the GET is still pending once the phone reports the
  // hold.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_FALSE(phone_.seen("request", [](const PhoneLine& line) { return line["op"] == "get"; }));
  ASSERT_EQ(phone_.command("release").kind, "ok");
  const auto answer = pending.get();
  ASSERT_TRUE(answer && answer->succeeded()) << describe(answer);
  EXPECT_NE(bodyText(*answer).find("<folder name=\"telecom\"/>"), std::string::npos);
  EXPECT_EQ(phone_.waitFor("released")["packet"], "2");
}

// The error fault answers with the given response code and no transport error, and the link stays
// up: the next GET is packet 3 and is served normally.
TEST_F(PhoneFaults, ErrorAnswersThatPacketWithTheCodeAndServesTheNext) {
  ASSERT_EQ(phone_.command("fault map:error:2:0xC3").kind, "ok");
  connect();
  const auto refused = listFolders();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->error) << describe(refused);
  EXPECT_EQ(refused->code, 0xC3);
  const auto served = listFolders();
  EXPECT_TRUE(served && served->succeeded()) << describe(served);
}

// Aiming the fault at packet 1 hits the CONNECT itself, so the session is refused with that code.
TEST_F(PhoneFaults, ErrorOnConnectRefusesTheSession) {
  ASSERT_EQ(phone_.command("fault map:error:1:0xD3").kind, "ok");
  const auto answer = client_->connect();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->succeeded());
  EXPECT_EQ(answer->code, 0xD3) << describe(answer);
}

// A fault given with --fault is armed at startup and counts from the first packet, so dropping
// packet 1 fails the CONNECT.
TEST(PhoneFaultsFromTheCommandLine, CountFromStart) {
  PhoneProcess phone({"--fault", "map:drop:1"});
  MapTestClient client(phone.mapEndpoint());
  const auto answer = client.connect();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->succeeded()) << describe(answer);
  EXPECT_EQ(phone.waitFor("fault")["packet"], "1");
}

}  // namespace
}  // namespace veltramonic::testing
