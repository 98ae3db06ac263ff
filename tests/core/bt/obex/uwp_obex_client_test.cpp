/*
 * These tests drive `UwpObexClient` against a `ScriptedPeer` that plays the phone's side of an
 * OBEX session over an adopted connection. Each test starts the peer's reads and replies on a
 * second thread with std::async, then calls the client on the test thread, so a request and its
 * answer can cross. Most tests first run `connect` so the session has a Connection Id before GET,
 * PUT or SETPATH. The checks cover the headers and codes the peer saw on the wire, how response
 * bodies and names are put together, and how failures, dropped links and teardown show up in the
 * response futures and the `onDisconnected` signal.
 */
#include "core/bt/obex/uwp_obex_client.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>
#include <future>

#include "core/bt/obex/obex_constants.h"
#include "core/common/logging.h"
#include "platform/obex/obex_client.h"
#include "platform/obex/obex_transport.h"
#include "tests/platform/obex/scripted_peer.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace uwp_osal {
namespace {

using platform::ObexPacket;
using platform::ObexWireHeader;
using platform::testing::Bytes;
using platform::testing::response;
using platform::testing::ScriptedPeer;
namespace obex = platform::obex;

// The response code combined with the final bit, matching the 0x20 that the tests read back from
// `responseCode`.
constexpr uint8_t kSuccessFinal = obex::kRspSuccess | obex::kFinalBit;

// Wraps the peer's engine end in a connector the client adopts. The inactivity timeout defaults to
// 30 seconds, which is far longer than any test should take.
std::unique_ptr<UwpObexClient> clientOver(
    ScriptedPeer& peer, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  platform::ObexSettings settings;
  settings.inactivityTimeout = timeout;
  return std::make_unique<UwpObexClient>(platform::ObexClient::forConnector(
      platform::makeAdoptingConnector(peer.takeEngineEnd()), settings));
}

// CONNECT answered with Success and a Connection Id; returns the request the peer saw.
ObexPacket acceptConnect(ScriptedPeer& peer) {
  // Reads the CONNECT request, then answers Success with Connection Id 7. The connect fields are
  // set because a CONNECT response carries them in addition to its headers.
  ObexPacket request = peer.readRequest();
  ObexPacket answer =
      response(kSuccessFinal, {ObexWireHeader::fromUint32(obex::kHdrConnectionId, 7)});
  answer.connect = platform::ObexConnectFields{};
  peer.write(answer);
  return request;
}

void connect(UwpObexClient& client, ScriptedPeer& peer) {
  // The peer's side must run concurrently, or the client's connect would wait for an answer nobody
  // writes.
  auto seen = std::async(std::launch::async, [&] { return acceptConnect(peer); });
  ObexResponseFuture future =
      client.connect({boost::make_shared<ObexTargetHeader>(kMapMessageAccessTarget)});
  // A null answer fails the helper here, so the tests that use it can rely on being connected.
  ObexResponsePtr answer = client.tryGetObexResponse(future, 0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->responseCode, 0x20u);
  // Joining the async task makes sure the peer finished its script before the test goes on.
  seen.get();
}

// Each ASCII byte becomes a zero byte followed by the character, and two zero bytes end the
// string. "h1" becomes 00 'h' 00 '1' 00 00, matching how the client's Name headers appear on the
// wire.
Bytes utf16be(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(c));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

TEST(UwpObexClient, ConnectSendsTheTargetAndLogsBothGuids) {
  // Log level 0 lets the connect message reach the library log that is searched at the end of the
  // test.
  set_log_level(0);
  ScriptedPeer peer;
  auto client = clientOver(peer);
  // The service UUID set here appears in the log line as the RFCOMM service UUID, next to the
  // target GUID.
  client->setServiceUuid(kMapAccessServerServiceClass);
  auto seen = std::async(std::launch::async, [&] { return acceptConnect(peer); });
  ObexResponseFuture future =
      client->connect({boost::make_shared<ObexTargetHeader>(kMapMessageAccessTarget),
                       boost::make_shared<ObexTypeHeader>("not sent")});
  ObexResponsePtr answer = client->tryGetObexResponse(future, 0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->responseCode, 0x20u);
  EXPECT_TRUE(client->isConnected());

  const ObexPacket request = seen.get();
  EXPECT_EQ(request.code, obex::kOpConnect);
  // CONNECT carries only the Target header, so the Type header passed in is dropped.
  ASSERT_EQ(request.headers.size(), 1u) << "only the target goes out";
  const auto wire = kMapMessageAccessTarget.toWire();
  EXPECT_EQ(request.headers[0].bytes(), Bytes(wire.begin(), wire.end()));

  // Both GUIDs are logged in upper case inside braces, in the same form that `bracedGuidText`
  // produces.
  const std::string log = testing::libraryLog();
  EXPECT_NE(log.find("veltramonic::uwp_osal::UwpObexClient::connect() connecting obex target "
                     ":{BB582B40-420C-11DB-B0DE-0800200C9A66}, rfcomm service "
                     "uuid:{00001132-0000-1000-8000-00805F9B34FB}."),
            std::string::npos)
      << log;
}

// Without a Target header, connect returns a future that yields no response, nothing is written to
// the peer, and the client stays disconnected.
TEST(UwpObexClient, ConnectWithoutATargetFailsWithoutSending) {
  ScriptedPeer peer;
  auto client = clientOver(peer);
  ObexResponseFuture future = client->connect({boost::make_shared<ObexTypeHeader>("x")});
  EXPECT_FALSE(client->tryGetObexResponse(future, 0));
  EXPECT_FALSE(client->isConnected());
}

TEST(UwpObexClient, GetJoinsTheBodyAndInvertsTheFinalBit) {
  ScriptedPeer peer;
  auto client = clientOver(peer);
  connect(*client, peer);

  // Two rounds: Continue with part of the body, then Success with the End-of-Body and a Name. The
  // client must send a second GET in between to reach the second packet.
  auto script = std::async(std::launch::async, [&] {
    ObexPacket first = peer.readRequest();
    peer.write(response(obex::kRspContinue | obex::kFinalBit,
                        {ObexWireHeader::fromBytes(obex::kHdrBody, {'a', 0})}));
    // The content of the second GET request is not checked. Only its arrival matters here.
    peer.readRequest();
    peer.write(response(kSuccessFinal, {ObexWireHeader::fromBytes(obex::kHdrEndOfBody, {'b', 0}),
                                        ObexWireHeader::fromBytes(obex::kHdrName, utf16be("h1"))}));
    return first;
  });
  ObexResponseFuture future =
      client->get("telecom", {boost::make_shared<ObexTypeHeader>("x-bt/MAP-msg-listing")}, 0);
  // The text variant is used here, and it is the one that drops NUL bytes from the body.
  ObexResponsePtr answer = client->tryGetTextObexResponse(future, 0);
  const ObexPacket request = script.get();

  // The OBEX final bit is set on the first GET, even though the response to it is a continue.
  EXPECT_EQ(request.code, obex::kOpGet | obex::kFinalBit);
  // Header order on the wire is Connection Id, then Name as UTF-16BE, then Type as ASCII followed
  // by a NUL.
  ASSERT_GE(request.headers.size(), 3u);
  EXPECT_EQ(request.headers[0].id(), obex::kHdrConnectionId);
  EXPECT_EQ(request.headers[1].id(), obex::kHdrName);
  EXPECT_EQ(request.headers[1].bytes(), utf16be("telecom"));
  EXPECT_EQ(request.headers[2].id(), obex::kHdrType);
  const std::string type = "x-bt/MAP-msg-listing";
  Bytes typeWithNul(type.begin(), type.end());
  typeWithNul.push_back(0);
  EXPECT_EQ(request.headers[2].bytes(), typeWithNul);

  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->responseCode, 0x20u);
  ASSERT_TRUE(answer->body);
  // The chunks "a\0" and "b\0" join to "ab": the bodies are concatenated across packets and their
  // NUL bytes are removed.
  EXPECT_EQ(*answer->body, Bytes({'a', 'b'})) << "text bodies lose their NUL bytes";
  ASSERT_TRUE(answer->name);
  EXPECT_EQ(*answer->name, utf16be("h1"));
}

// With a failure code (0x44 here), the text response keeps the body bytes as they arrived, NUL
// bytes included.
TEST(UwpObexClient, TextResponsesKeepTheBodyOfAFailure) {
  ScriptedPeer peer;
  auto client = clientOver(peer);
  connect(*client, peer);
  auto script = std::async(std::launch::async, [&] {
    peer.readRequest();
    peer.write(response(obex::kRspNotFound | obex::kFinalBit,
                        {ObexWireHeader::fromBytes(obex::kHdrEndOfBody, {'a', 0, 'b', 0})}));
  });
  // An empty name and no extra headers are still accepted as a GET.
  ObexResponseFuture future = client->get("", {}, 0);
  ObexResponsePtr answer = client->tryGetTextObexResponse(future, 0);
  script.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->responseCode, 0x44u);
  ASSERT_TRUE(answer->body);
  EXPECT_EQ(*answer->body, Bytes({'a', 0, 'b', 0}));
}

// The body bytes the peer received in Body and End-of-Body headers, joined.
Bytes bodyOf(const ObexPacket& request) {
  // Body and End-of-Body values joined in header order, so a split body compares equal to the
  // whole buffer.
  Bytes body;
  for (const ObexWireHeader& header : request.headers) {
    if (header.id() == obex::kHdrBody || header.id() == obex::kHdrEndOfBody) {
      body.insert(body.end(), header.bytes().begin(), header.bytes().end());
    }
  }
  return body;
}

// The body both as the caller's lent bytes and as a buffer shared with the transport.
class UwpObexClientPut : public ::testing::TestWithParam<bool> {};

// 1001 bytes is an odd size, so a lost last byte or a shifted run changes the result. The test
// runs twice: the body is lent as a raw pointer in one run and shared with the transport in the
// other.
TEST_P(UwpObexClientPut, SendsNumbersInNetworkOrderAndTheWholeBody) {
  const bool shared = GetParam();
  ScriptedPeer peer;
  auto client = clientOver(peer);
  connect(*client, peer);
  // An odd size and varied bytes: a lost last byte or a shifted run shows.
  auto body = boost::make_shared<const Bytes>(platform::testing::patternBody(1001));
  // The peer answers Success with a Name, which the client must hand back in `answer->name`.
  auto script = std::async(std::launch::async, [&] {
    ObexPacket request = peer.readRequest();
    peer.write(
        response(kSuccessFinal, {ObexWireHeader::fromBytes(obex::kHdrName, utf16be("20001"))}));
    return request;
  });
  // The lent form points into `body`, which stays alive until the end of the test, past the point
  // where the request is sent.
  boost::shared_ptr<ObexHeader> bodyHeader =
      shared ? boost::make_shared<ObexBodyHeader>(body)
             : boost::make_shared<ObexBodyHeader>(body->data(), 1001);
  ObexResponseFuture future =
      client->put("outbox", {boost::make_shared<ObexLengthHeader>(1001), bodyHeader}, 0x1234);
  ObexResponsePtr answer = client->tryGetObexResponse(future, 0);
  const ObexPacket request = script.get();
  EXPECT_EQ(request.code, obex::kOpPut | obex::kFinalBit);
  // Searches the encoded packet for the Length header id followed by 00 00 03 E9, which is 1001 in
  // big-endian order, even though `ObexLengthHeader` stores it in host order.
  const Bytes wire = request.encode();
  const Bytes length = {obex::kHdrLength, 0x00, 0x00, 0x03, 0xE9};
  EXPECT_NE(std::search(wire.begin(), wire.end(), length.begin(), length.end()), wire.end());
  EXPECT_EQ(bodyOf(request), *body);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->name);
  EXPECT_EQ(*answer->name, utf16be("20001"));
}

// The name suffixes are "lent" for false and "shared" for true.
INSTANTIATE_TEST_SUITE_P(BodyForms, UwpObexClientPut, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "shared" : "lent";
                         });

// When the first folder of "telecom/msg" gets Not Found, setPath returns false without sending a
// SETPATH for "msg".
TEST(UwpObexClient, SetPathStopsAtTheFirstFailure) {
  ScriptedPeer peer;
  auto client = clientOver(peer);
  connect(*client, peer);
  auto script = std::async(std::launch::async, [&] {
    ObexPacket first = peer.readRequest();
    peer.write(response(obex::kRspNotFound | obex::kFinalBit));
    // The next thing on the wire is the DISCONNECT below, not a second SETPATH.
    ObexPacket next = peer.readRequest();
    peer.write(response(kSuccessFinal));
    return std::make_pair(first, next);
  });
  // The path is given as a list of folder names, one SETPATH request each.
  EXPECT_FALSE(client->setPath({"telecom", "msg"}));
  client->disconnect();
  const auto [first, next] = script.get();
  EXPECT_EQ(first.code, obex::kOpSetPath);
  const ObexWireHeader* folder = nullptr;
  for (const ObexWireHeader& header : first.headers) {
    if (header.id() == obex::kHdrName) {
      folder = &header;
    }
  }
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->bytes(), utf16be("telecom"));
  ASSERT_TRUE(first.setPath);
  // The don't-create flag is set, so the client never asks the phone to create a missing folder.
  EXPECT_EQ(first.setPath->flags, obex::kSetPathDontCreate);
  EXPECT_EQ(next.code, obex::kOpDisconnect);
  // An empty path sends nothing and returns true.
  EXPECT_TRUE(client->setPath({})) << "nothing to do is a success";
}

// The peer reads the GET, then closes without answering.
TEST(UwpObexClient, ADroppedLinkFailsTheRequestAndRaisesTheSignal) {
  ScriptedPeer peer;
  auto client = clientOver(peer);
  connect(*client, peer);
  std::promise<boost::system::error_code> dropped;
  client->onDisconnected.connect([&](boost::system::error_code code) { dropped.set_value(code); });
  ObexResponseFuture future = client->get("", {}, 0);
  peer.readRequest();
  peer.close();
  // The pending request yields no response once the link closes.
  EXPECT_FALSE(client->tryGetObexResponse(future, 0));
  auto signalled = dropped.get_future();
  ASSERT_EQ(signalled.wait_for(platform::testing::kWaitBound), std::future_status::ready);
  // The signal fires once, with an error code whose value is 0 for this close.
  EXPECT_EQ(signalled.get().value(), 0);
  EXPECT_FALSE(client->isConnected());
}

// Destroying the client while a GET waits for an answer must still resolve the future.
TEST(UwpObexClient, TeardownResolvesPendingFuturesEmpty) {
  ScriptedPeer peer;
  auto client = clientOver(peer);
  connect(*client, peer);
  ObexResponseFuture pending = client->get("", {}, 0);
  peer.readRequest();  // the peer never answers
  client.reset();
  ASSERT_EQ(pending.wait_for(platform::testing::kWaitBound), std::future_status::ready);
  try {
    pending.get();
    ADD_FAILURE() << "the pending request resolved with a response";
  } catch (const boost::system::system_error& error) {
    // The future holds operation_aborted as a boost system_error instead of a response, so a
    // caller waiting on it is released.
    EXPECT_EQ(error.code(), boost::asio::error::operation_aborted);
  }
}

// A default-constructed future has no state, and both getters return null for it instead of
// throwing.
TEST(UwpObexClient, AFutureWithoutStateIsAFailure) {
  ScriptedPeer peer;
  auto client = clientOver(peer);
  ObexResponseFuture empty;
  EXPECT_FALSE(client->tryGetObexResponse(empty, 0));
  EXPECT_FALSE(client->tryGetTextObexResponse(empty, 0));
}

// The GUID is written in upper case with dashes and wrapped in braces, as a wide string.
TEST(BracedGuidText, UpperCaseInBraces) {
  EXPECT_EQ(bracedGuidText(kMapMessageNotificationTarget),
            L"{BB582B41-420C-11DB-B0DE-0800200C9A66}");
}

}  // namespace
}  // namespace uwp_osal
}  // namespace veltramonic
