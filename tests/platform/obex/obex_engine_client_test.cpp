// The client engine against a scripted peer on the other end of a socket pair: what it puts on
// the wire, how it follows multi-packet exchanges, and how every way a peer can misbehave
// (silence, hanging up, garbage, endless bodies) ends in a bounded, reported failure.

#include "platform/obex/obex_client.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <chrono>
#include <ostream>
#include <thread>

#include "core/common/error_codes.h"
#include "core/common/io_worker.h"
#include "tests/platform/obex/scripted_peer.h"

namespace veltramonic {
namespace platform {
namespace {

using boost::system::error_code;
using testing::Bytes;
using testing::Completion;
using testing::patternBody;
using testing::response;
using testing::ScriptedPeer;

// The connection id the scripted peer grants in each accepted connect; expectConnectionId checks
// that the client sends it back.
constexpr std::uint32_t kConnectionId = 0x0000ABCD;
// Sent as the connect target and echoed back in connectAnswer; kMasService goes to connect()
// alongside it.
const Bytes kTarget = {0xBB, 0x58, 0x2B, 0x40, 0x42, 0x0C, 0x11, 0xDB,
                       0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
const BluetoothUuid kMasService = {0x00, 0x00, 0x11, 0x32, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
// A NUL-terminated type string, sent as the bytes of header 0x42.
const Bytes kTypeMessage = {'x', '-', 'b', 't', '/', 'm', 'e', 's', 's', 'a', 'g', 'e', 0x00};

// The peer's connect answer: the connection id as a 4-byte header 0xCB, header 0x4A echoing
// kTarget, and connect fields carrying the peer's maximum packet length.
ObexPacket connectAnswer(std::uint8_t code, std::uint16_t maxPacketLength) {
  ObexPacket answer = response(code, {ObexWireHeader::fromUint32(0xCB, kConnectionId),
                                      ObexWireHeader::fromBytes(0x4A, kTarget)});
  answer.connect = ObexConnectFields{0x10, 0x00, maxPacketLength};
  return answer;
}

// Requires the connection id to be the first header, ahead of any the caller passed.
void expectConnectionId(const ObexPacket& request) {
  ASSERT_FALSE(request.headers.empty()) << "request 0x" << std::hex << int(request.code);
  EXPECT_EQ(request.headers[0].id(), 0xCB);
  EXPECT_EQ(request.headers[0].uint32(), kConnectionId);
}

// Returns a pointer into packet.headers, valid only while that packet lives, or nullptr when no
// header has the id.
const ObexWireHeader* findHeader(const ObexPacket& packet, std::uint8_t id) {
  for (const ObexWireHeader& header : packet.headers) {
    if (header.id() == id) {
      return &header;
    }
  }
  return nullptr;
}

// The client is built lazily in connect() or makeClient(), so a test can change settings_ first;
// peer_ keeps one end of a socket pair and hands the other to the adopting connector.
class ObexClientTest : public ::testing::Test {
 protected:
  void makeClient() {
    client_ = ObexClient::forConnector(makeAdoptingConnector(peer_.takeEngineEnd()), settings_);
    // Every disconnection event lands in disconnection_; tests assert ready() is false to prove
    // none was raised.
    client_->setDisconnectionHandler(disconnection_.handler());
  }

  // Connects, the peer accepting with the given maximum packet length.
  void connect(std::uint16_t peerMaxPacketLength = 0xFFFF) {
    if (!client_) {
      makeClient();
    }
    Completion<ObexRequestResult> connected;
    client_->connect(kTarget, kMasService, connected.handler());
    // The peer reads the request before writing, so the answer always follows it on the wire.
    EXPECT_EQ(peer_.readRequest().code, 0x80);
    peer_.write(connectAnswer(0xA0, peerMaxPacketLength));
    const ObexRequestResult answer = connected.get();
    ASSERT_TRUE(answer.succeeded()) << answer.error.message();
    ASSERT_TRUE(client_->isConnected());
  }

  // Connects and sends a GET that the peer reads and never answers.
  void connectAndStallAGet(Completion<ObexRequestResult>& get) {
    connect();
    client_->request(0x83, {}, get.handler());
    // The GET is out and has been read, and the peer owes an answer it never sends.
    peer_.readRequest();
  }

  ObexSettings settings_;
  ScriptedPeer peer_;
  std::unique_ptr<ObexClient> client_;
  Completion<error_code> disconnection_;
};

TEST_F(ObexClientTest, ConnectSendsTheFixedFieldsAndTheTarget) {
  makeClient();
  Completion<ObexRequestResult> connected;
  client_->connect(kTarget, kMasService, connected.handler());
  // 0x1A = 26 bytes: the 3-byte packet header, 4 bytes of connect fields and the target header;
  // that header's length 0x0013 = 19 covers its own 3 bytes plus the 16 of kTarget. 0xFFFF is the
  // client's own maximum packet length by default.
  Bytes expected = {0x80, 0x00, 0x1A, 0x10, 0x00, 0xFF, 0xFF, 0x46, 0x00, 0x13};
  expected.insert(expected.end(), kTarget.begin(), kTarget.end());
  EXPECT_EQ(peer_.readPacket(), expected);
  // The peer announces 0x0400 = 1024, which comes back in the answer's connect fields.
  peer_.write(connectAnswer(0xA0, 0x0400));
  const ObexRequestResult answer = connected.get();
  EXPECT_TRUE(answer.succeeded());
  EXPECT_EQ(answer.code, 0xA0);
  ASSERT_TRUE(answer.connect.has_value());
  EXPECT_EQ(answer.connect->maxPacketLength, 0x0400);
  EXPECT_TRUE(client_->isConnected());
}

TEST_F(ObexClientTest, RefusedConnectIsHandedOverAndClosesTheTransport) {
  makeClient();
  Completion<ObexRequestResult> connected;
  client_->connect(kTarget, kMasService, connected.handler());
  peer_.readRequest();
  ObexPacket refusal = response(0xC3);
  refusal.connect = ObexConnectFields{};
  peer_.write(refusal);
  const ObexRequestResult answer = connected.get();
  // A refusal is not an error: error stays empty and the code is handed over, the transport is
  // closed, and no disconnection event is raised, since connect's own completion reported the
  // outcome.
  EXPECT_FALSE(answer.error);
  EXPECT_EQ(answer.code, 0xC3);
  EXPECT_FALSE(client_->isConnected());
  EXPECT_TRUE(peer_.waitForEndOfStream());
  EXPECT_FALSE(disconnection_.ready());
}

TEST_F(ObexClientTest, ConnectAnswerBelowTheMinimumPacketLengthFails) {
  makeClient();
  Completion<ObexRequestResult> connected;
  client_->connect(kTarget, kMasService, connected.handler());
  peer_.readRequest();
  // With 254 announced, connect fails with ParseFailure and the client is not connected.
  peer_.write(connectAnswer(0xA0, 254));
  EXPECT_EQ(connected.get().error, ObexErrors::code(ObexErrors::ParseFailure));
  EXPECT_FALSE(client_->isConnected());
}

TEST_F(ObexClientTest, RequestsThatCannotBeSentFailAtOnce) {
  makeClient();
  Completion<ObexRequestResult> early;
  // Before any connect, a request fails with InvalidState.
  client_->request(0x83, {}, early.handler());
  EXPECT_EQ(early.get().error, ObexErrors::code(ObexErrors::InvalidState));

  connect();
  Completion<ObexRequestResult> wrongKind;
  // Header 0x42 built as a 4-byte integer instead of bytes is refused with invalid_argument before
  // anything is written.
  client_->request(0x82, {ObexWireHeader::fromUint32(0x42, 1)}, wrongKind.handler());
  EXPECT_EQ(wrongKind.get().error, boost::asio::error::invalid_argument);
  Completion<ObexRequestResult> wrongOpcode;
  // Opcode 0x81 is refused as a plain request.
  client_->request(0x81, {}, wrongOpcode.handler());
  EXPECT_EQ(wrongOpcode.get().error, boost::asio::error::invalid_argument);
  // Nothing reached the wire: the next packet the peer sees is the next good request.
  Completion<ObexRequestResult> good;
  client_->request(0x83, {}, good.handler());
  // The peer's next packet is the good GET, so neither refused request reached the wire.
  const ObexPacket request = peer_.readRequest();
  EXPECT_EQ(request.code, 0x83);
  peer_.write(response(0xC4));
  EXPECT_EQ(good.get().code, 0xC4);
}

TEST_F(ObexClientTest, PutBodyIsCutIntoPacketsOfThePeersSize) {
  // The peer allows 1000 bytes, so every PUT packet must fit in 1000 and the 100003-byte body
  // needs many of them.
  connect(1000);
  const Bytes body = patternBody(100003);
  const Bytes handle = {0x00, '4', 0x00, '2', 0x00, 0x00};
  Completion<ObexRequestResult> put;
  client_->request(
      0x82, {ObexWireHeader::fromBytes(0x42, kTypeMessage), ObexWireHeader::fromBytes(0x48, body)},
      put.handler());
  Bytes received;
  for (int packets = 0;; ++packets) {
    const Bytes wire = peer_.readPacket();
    ASSERT_FALSE(wire.empty());
    ASSERT_LE(wire.size(), 1000u);
    ObexPacketView view;
    ASSERT_TRUE(decodeRequest(wire.data(), wire.size(), view).ok());
    const ObexPacket request = view.toPacket();
    expectConnectionId(request);
    // The type header travels only in the first packet.
    EXPECT_EQ(findHeader(request, 0x42) != nullptr, packets == 0);
    for (const ObexWireHeader& header : request.headers) {
      // Both body header ids are collected in arrival order; their concatenation must equal the
      // body.
      if (header.id() == 0x48 || header.id() == 0x49) {
        received.insert(received.end(), header.bytes().begin(), header.bytes().end());
      }
    }
    // The last PUT packet has code 0x82, and every earlier one is 0x02 and gets a Continue (0x90).
    if (request.code == 0x82) {
      // The new message's handle comes back in a Name header.
      peer_.write(response(0xA0, {ObexWireHeader::fromBytes(0x01, handle)}));
      break;
    }
    ASSERT_EQ(request.code, 0x02);
    peer_.write(response(0x90));
  }
  EXPECT_EQ(received, body);
  const ObexRequestResult answer = put.get();
  EXPECT_TRUE(answer.succeeded());
  // answer.name carries the Name header of the final answer.
  EXPECT_EQ(answer.name, handle);
}

TEST_F(ObexClientTest, GetFollowsContinueUntilTheFinalAnswer) {
  connect();
  // 300007 bytes in 4000-byte chunks: 75 full chunks make 300000, then a last answer carries the
  // remaining 7 bytes in header 0x49.
  const Bytes body = patternBody(300007);
  const Bytes parameters = {0x08, 0x02, 0x01, 0x02};
  const Bytes name = {0x00, 'a', 0x00, 0x00};
  Completion<ObexRequestResult> get;
  client_->request(
      0x83, {ObexWireHeader::fromBytes(0x01, name), ObexWireHeader::fromBytes(0x42, kTypeMessage)},
      get.handler());
  ObexPacket first = peer_.readRequest();
  EXPECT_EQ(first.code, 0x83);
  expectConnectionId(first);
  // The connection id comes first, then the caller's headers in the order given.
  ASSERT_EQ(first.headers.size(), 3u);
  EXPECT_EQ(first.headers[1], ObexWireHeader::fromBytes(0x01, name));
  EXPECT_EQ(first.headers[2], ObexWireHeader::fromBytes(0x42, kTypeMessage));

  const std::size_t chunk = 4000;
  std::size_t sent = 0;
  // The first answer brings the announced length 0xC3 and the application parameters but no body,
  // and the client must still ask for more.
  peer_.write(
      response(0x90, {ObexWireHeader::fromUint32(0xC3, static_cast<std::uint32_t>(body.size())),
                      ObexWireHeader::fromBytes(0x4C, parameters)}));
  for (;;) {
    const ObexPacket next = peer_.readRequest();
    // Each further GET is bare but for the Connection Id.
    EXPECT_EQ(next.code, 0x83);
    expectConnectionId(next);
    EXPECT_EQ(next.headers.size(), 1u);
    // For example, with sent = 300000 the size is min(4000, 7) = 7, which reaches the end and
    // triggers the final answer.
    const std::size_t size = std::min(chunk, body.size() - sent);
    if (sent + size == body.size()) {
      peer_.write(response(0xA0, {testing::bodyHeader(0x49, body, sent, size)}));
      break;
    }
    peer_.write(response(0x90, {testing::bodyHeader(0x48, body, sent, size)}));
    sent += size;
  }
  const ObexRequestResult answer = get.get();
  EXPECT_TRUE(answer.succeeded());
  EXPECT_EQ(answer.code, 0xA0);
  EXPECT_EQ(answer.body, body);
  EXPECT_EQ(answer.applicationParameters, parameters);
}

// The stream is cut into packets wherever the reads happen to end: an answer that arrives in
// pieces, or glued to the start of the next one, is framed whole.
TEST_F(ObexClientTest, AnswersArrivingInPiecesAreFramedWhole) {
  connect();
  const Bytes body = patternBody(3000);
  // Three answers of 1000 body bytes each: two Continues, then the final one.
  const Bytes first = response(0x90, {testing::bodyHeader(0x48, body, 0, 1000)}).encode();
  const Bytes second = response(0x90, {testing::bodyHeader(0x48, body, 1000, 1000)}).encode();
  const Bytes last = response(0xA0, {testing::bodyHeader(0x49, body, 2000, 1000)}).encode();
  Completion<ObexRequestResult> get;
  client_->request(0x83, {}, get.handler());
  peer_.readRequest();
  // The first answer with the first two bytes of the second behind it.
  Bytes glued = first;
  // The whole first answer and the first 2 bytes of the second go out in one write; the client
  // must frame the first and keep those 2 bytes.
  glued.insert(glued.end(), second.begin(), second.begin() + 2);
  peer_.write(glued);
  // The next GET appears only after a whole answer has been framed.
  EXPECT_EQ(peer_.readRequest().code, 0x83);
  peer_.write(Bytes(second.begin() + 2, second.end()));
  EXPECT_EQ(peer_.readRequest().code, 0x83);
  // The last one a byte at a time.
  for (std::uint8_t byte : last) {
    // The last answer is written one byte at a time.
    peer_.write(Bytes{byte});
  }
  const ObexRequestResult answer = get.get();
  EXPECT_TRUE(answer.succeeded()) << answer.error.message();
  EXPECT_EQ(answer.body, body);
  EXPECT_TRUE(client_->isConnected());
}

TEST_F(ObexClientTest, SetPathAndDisconnectCarryTheConnectionId) {
  connect();
  Completion<ObexRequestResult> forward;
  // request() with opcode 0x85 and a name produces setPath fields with flags 0x02 and constants 0.
  client_->request(0x85,
                   {ObexWireHeader::fromBytes(0x01, {0x00, 'm', 0x00, 's', 0x00, 'g', 0x00, 0x00})},
                   forward.handler());
  ObexPacket request = peer_.readRequest();
  EXPECT_EQ(request.code, 0x85);
  ASSERT_TRUE(request.setPath.has_value());
  EXPECT_EQ(request.setPath->flags, 0x02);
  EXPECT_EQ(request.setPath->constants, 0x00);
  expectConnectionId(request);
  peer_.write(response(0xA0));
  EXPECT_TRUE(forward.get().succeeded());

  Completion<ObexRequestResult> up;
  // setPath() passes its flags, 0x03 here, through unchanged.
  client_->setPath(0x03, {}, up.handler());
  request = peer_.readRequest();
  ASSERT_TRUE(request.setPath.has_value());
  EXPECT_EQ(request.setPath->flags, 0x03);
  expectConnectionId(request);
  peer_.write(response(0xC4));
  EXPECT_EQ(up.get().code, 0xC4);

  Completion<error_code> done;
  client_->disconnect(true, done.handler());
  request = peer_.readRequest();
  EXPECT_EQ(request.code, 0x81);
  expectConnectionId(request);
  // The client counts as disconnected as soon as DISCONNECT is out, before the peer answers.
  EXPECT_FALSE(client_->isConnected());
  peer_.write(response(0xA0));
  // done completes without error only after the answer, and the stream then ends.
  EXPECT_FALSE(done.get());
  EXPECT_TRUE(peer_.waitForEndOfStream());
  // Asked for: no disconnection event.
  EXPECT_FALSE(disconnection_.ready());
}

// disconnect() while the peer sits on a request: the request ends at once, the link within the
// close bound when graceful (not the inactivity timeout, which the wait bound of the test is
// below) and at once when not; nothing is sent while the peer still owes an answer.
struct StalledDisconnect {
  const char* name;
  bool graceful;
  // The graceful case gets 200 ms; the other gets 120000 ms, so if it waited for that bound the
  // test would take two minutes.
  std::chrono::milliseconds closeTimeout;
  // timed_out when the graceful bound runs out, an empty code when not graceful.
  error_code expected;
};

// Names the case in test listings instead of dumping its fields.
void PrintTo(const StalledDisconnect& value, std::ostream* out) {
  *out << value.name;
}

class StalledDisconnects : public ObexClientTest,
                           public ::testing::WithParamInterface<StalledDisconnect> {};

TEST_P(StalledDisconnects, CloseTheLinkWithoutWaitingForThePeer) {
  const StalledDisconnect& scenario = GetParam();
  // 120 s of inactivity, well above the test's own wait bound, so only the close bound can end the
  // graceful case.
  settings_.inactivityTimeout = std::chrono::seconds(120);
  settings_.closeTimeout = scenario.closeTimeout;
  Completion<ObexRequestResult> get;
  connectAndStallAGet(get);
  const auto asked = std::chrono::steady_clock::now();
  Completion<error_code> done;
  client_->disconnect(scenario.graceful, done.handler());
  // The stalled GET ends at once with operation_aborted, before the link closes.
  EXPECT_EQ(get.get().error, boost::asio::error::operation_aborted);
  EXPECT_EQ(done.get(), scenario.expected);
  if (scenario.graceful) {
    // The graceful close took at least closeTimeout.
    EXPECT_GE(std::chrono::steady_clock::now() - asked, scenario.closeTimeout);
  }
  EXPECT_FALSE(client_->isConnected());
  EXPECT_TRUE(peer_.readPacket().empty()) << "a request went out on a stalled or dropped link";
  EXPECT_FALSE(disconnection_.ready());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StalledDisconnects,
    ::testing::Values(StalledDisconnect{"graceful_within_the_close_bound", true,
                                        std::chrono::milliseconds(200),
                                        boost::asio::error::timed_out},
                      StalledDisconnect{"not_graceful_at_once", false,
                                        std::chrono::milliseconds(120000), error_code()}),
    [](const ::testing::TestParamInfo<StalledDisconnect>& info) { return info.param.name; });

// Disconnecting in the middle of a multi-packet GET: the answer still due is awaited, then
// the operation is aborted if that answer left it open, then DISCONNECT, then the link closes.
struct DisconnectMidGet {
  const char* name;
  std::uint8_t dueAnswer;  // the peer's answer to the GET packet out when disconnect is asked
  bool expectAbort;
};

void PrintTo(const DisconnectMidGet& value, std::ostream* out) {
  *out << value.name;
}

class DisconnectsMidGet : public ObexClientTest,
                          public ::testing::WithParamInterface<DisconnectMidGet> {};

// The first GET answer is a Continue, so a second GET packet is out when disconnect() is asked
// for.
TEST_P(DisconnectsMidGet, AbortBeforeDisconnect) {
  connect();
  Completion<ObexRequestResult> get;
  client_->request(0x83, {}, get.handler());
  peer_.readRequest();
  peer_.write(response(0x90, {ObexWireHeader::fromBytes(0x48, patternBody(500))}));
  EXPECT_EQ(peer_.readRequest().code, 0x83);
  Completion<error_code> done;
  client_->disconnect(true, done.handler());
  EXPECT_EQ(get.get().error, boost::asio::error::operation_aborted);
  // The answer to that second packet arrives after disconnect(); a Continue leaves the GET open,
  // so ABORT comes first, while a final answer leads straight to DISCONNECT.
  peer_.write(response(GetParam().dueAnswer, {ObexWireHeader::fromBytes(0x48, {1, 2})}));
  ObexPacket request = peer_.readRequest();
  if (GetParam().expectAbort) {
    EXPECT_EQ(request.code, 0xFF);
    expectConnectionId(request);
    peer_.write(response(0xA0));
    request = peer_.readRequest();
  }
  EXPECT_EQ(request.code, 0x81);
  expectConnectionId(request);
  peer_.write(response(0xA0));
  EXPECT_FALSE(done.get());
  EXPECT_TRUE(peer_.waitForEndOfStream());
  EXPECT_FALSE(disconnection_.ready());
}

INSTANTIATE_TEST_SUITE_P(Table, DisconnectsMidGet,
                         ::testing::Values(DisconnectMidGet{"answer_continues", 0x90, true},
                                           DisconnectMidGet{"answer_is_final", 0xA0, false}),
                         [](const ::testing::TestParamInfo<DisconnectMidGet>& info) {
                           return info.param.name;
                         });

// A connect asked for right after disconnect() waits for the disconnect and then takes effect,
// over a fresh transport; the disconnect's completion comes first.
TEST(ObexClientReconnect, ConnectAfterDisconnectTakesEffectOnceTheDisconnectIsDone) {
  // A TCP listener, because each connect needs a fresh transport, which one socket pair cannot
  // give.
  testing::Listener phone;
  std::unique_ptr<ObexClient> client = ObexClient::forTcp(phone.endpoint(), ObexSettings{});
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Completion<ObexRequestResult> connected;
    client->connect(kTarget, kMasService, connected.handler());
    const int accepted = phone.accept();
    ASSERT_GE(accepted, 0);
    ScriptedPeer peer(accepted);
    EXPECT_EQ(peer.readRequest().code, 0x80);
    peer.write(connectAnswer(0xA0, 0xFFFF));
    ASSERT_TRUE(connected.get().succeeded());

    Completion<error_code> done;
    client->disconnect(true, done.handler());
    Completion<ObexRequestResult> reconnected;
    // The connect is asked for before DISCONNECT has been answered.
    client->connect(kTarget, kMasService, reconnected.handler());
    EXPECT_EQ(peer.readRequest().code, 0x81);
    // The disconnect is not done while the peer still owes its answer.
    EXPECT_FALSE(done.ready());
    peer.write(response(0xA0));
    EXPECT_FALSE(done.get());
    EXPECT_TRUE(peer.waitForEndOfStream());

    // A new connection is accepted only after the old stream has ended.
    const int acceptedAgain = phone.accept();
    ASSERT_GE(acceptedAgain, 0);
    ScriptedPeer again(acceptedAgain);
    EXPECT_EQ(again.readRequest().code, 0x80);
    again.write(connectAnswer(0xA0, 0xFFFF));
    const ObexRequestResult answer = reconnected.get();
    ASSERT_TRUE(answer.succeeded()) << answer.error.message();
    EXPECT_TRUE(client->isConnected());
    Completion<error_code> closed;
    // A non-graceful disconnect sends no packet and completes without error.
    client->disconnect(false, closed.handler());
    EXPECT_FALSE(closed.get());
  }
}

TEST_F(ObexClientTest, SilentPeerFailsTheRequestAndDropsTheLink) {
  // The engine's timers follow this clock, not real time.
  testing::ManualClock clock;
  settings_.clock = clock.source();
  settings_.inactivityTimeout = std::chrono::milliseconds(1000);
  connect();
  Completion<ObexRequestResult> get;
  client_->request(0x83, {}, get.handler());
  peer_.readRequest();  // and never answer
  // Advances to 1001 ms, one past the 1000 ms inactivity bound; the predicate polls the GET with
  // 20 ms real-time waits.
  EXPECT_TRUE(testing::letTimePassUntil(clock, std::chrono::milliseconds(1001), [&] {
    return get.readyWithin(std::chrono::milliseconds(20));
  }));
  EXPECT_EQ(get.get().error, boost::asio::error::timed_out);
  // The timeout also drops the link, and the event reports timed_out.
  EXPECT_EQ(disconnection_.get(), boost::asio::error::timed_out);
  EXPECT_FALSE(client_->isConnected());
  EXPECT_TRUE(peer_.waitForEndOfStream());
}

TEST_F(ObexClientTest, SlowButSteadyBodyNeverTimesOut) {
  // Every answer comes well within the timeout, the whole transfer takes several times it.
  testing::ManualClock clock;
  settings_.clock = clock.source();
  settings_.inactivityTimeout = std::chrono::milliseconds(1000);
  connect();
  // Eight answers of 1000 bytes each, every one 900 ms after its request on the engine's clock,
  // below the 1000 ms bound, for 7200 ms in all; the timeout must restart on every answer.
  const Bytes body = patternBody(8 * 1000);
  Completion<ObexRequestResult> get;
  client_->request(0x83, {}, get.handler());
  for (std::size_t sent = 0; sent < body.size(); sent += 1000) {
    peer_.readRequest();
    clock.advance(std::chrono::milliseconds(900));  // the peer's pace, on the engine's clock
    const bool last = sent + 1000 == body.size();
    peer_.write(
        response(last ? 0xA0 : 0x90, {testing::bodyHeader(last ? 0x49 : 0x48, body, sent, 1000)}));
  }
  const ObexRequestResult answer = get.get();
  EXPECT_TRUE(answer.succeeded()) << answer.error.message();
  EXPECT_EQ(answer.body, body);
  EXPECT_TRUE(client_->isConnected());
}

TEST_F(ObexClientTest, PeerHangingUpMidTransferFailsTheRequest) {
  connect();
  Completion<ObexRequestResult> get;
  client_->request(0x83, {}, get.handler());
  peer_.readRequest();
  peer_.write(response(0x90, {ObexWireHeader::fromBytes(0x48, patternBody(5000))}));
  peer_.readRequest();
  peer_.close();
  // The same error ends the GET and raises the disconnection event.
  const error_code lost = ObexErrors::code(ObexErrors::TransportDisconnected);
  EXPECT_EQ(get.get().error, lost);
  EXPECT_EQ(disconnection_.get(), lost);
  EXPECT_FALSE(client_->isConnected());
}

TEST_F(ObexClientTest, PeerHangingUpWhileIdleRaisesTheEvent) {
  connect();
  peer_.close();
  EXPECT_EQ(disconnection_.get(), ObexErrors::code(ObexErrors::TransportDisconnected));
  EXPECT_FALSE(client_->isConnected());
}

TEST_F(ObexClientTest, DestructionEndsPendingRequestsWithoutAnEvent) {
  connect();
  Completion<ObexRequestResult> get;
  client_->request(0x83, {}, get.handler());
  peer_.readRequest();
  // Destruction completes the pending GET synchronously: ready() is checked with no wait.
  client_.reset();
  ASSERT_TRUE(get.ready());
  EXPECT_EQ(get.get().error, boost::asio::error::operation_aborted);
  EXPECT_FALSE(disconnection_.ready());
}

// A host's exit stops every loop: a caller waiting for the request in hand must not wait for
// ever (its timeout ran on the loop), and the client is still destroyed cleanly after it.
TEST_F(ObexClientTest, EveryLoopStoppedEndsTheRequestInHand) {
  connect();
  Completion<ObexRequestResult> get;
  client_->request(0x83, {}, get.handler());
  peer_.readRequest();
  // Stops the loops of every IoWorker in the process, so the request's timeout can never fire; the
  // request must still end, with operation_aborted.
  IoWorker::stopEveryLoop();
  EXPECT_EQ(get.get().error, boost::asio::error::operation_aborted);
  client_.reset();
  EXPECT_FALSE(disconnection_.ready());
}

TEST_F(ObexClientTest, AbortEndsTheRequestOnTheWire) {
  connect();
  Completion<ObexRequestResult> get;
  client_->request(0x83, {}, get.handler());
  peer_.readRequest();
  Completion<ObexRequestResult> aborted;
  // abort() ends the GET locally at once, but the ABORT packet goes out only after the GET's
  // outstanding answer.
  client_->abort(aborted.handler());
  EXPECT_EQ(get.get().error, boost::asio::error::operation_aborted);
  // The GET still gets its answer; ABORT follows it.
  peer_.write(response(0x90, {ObexWireHeader::fromBytes(0x48, {1, 2, 3})}));
  ObexPacket request = peer_.readRequest();
  EXPECT_EQ(request.code, 0xFF);
  expectConnectionId(request);
  peer_.write(response(0xA0));
  EXPECT_TRUE(aborted.get().succeeded());
  EXPECT_TRUE(client_->isConnected());
}

TEST_F(ObexClientTest, PacketNobodyAskedForDropsTheLink) {
  // A second answer to one request: whatever the peer thinks it is doing, the two sides no
  // longer agree on which answer belongs to which request.
  connect();
  Completion<ObexRequestResult> get;
  client_->request(0x83, {}, get.handler());
  peer_.readRequest();
  // Two 3-byte final answers in one write: the first completes the GET, and the second matches no
  // request, so the link drops with ParseFailure.
  peer_.write(Bytes{0xA0, 0x00, 0x03, 0xA0, 0x00, 0x03});
  EXPECT_TRUE(get.get().succeeded());
  EXPECT_EQ(disconnection_.get(), ObexErrors::code(ObexErrors::ParseFailure));
  EXPECT_FALSE(client_->isConnected());
}

struct MalformedAnswer {
  const char* name;
  Bytes bytes;
  bool hangUp;  // the peer closes after the bytes; otherwise it goes quiet
  error_code expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MalformedAnswer& value, std::ostream* out) {
  *out << value.name;
}

class MalformedAnswers : public ObexClientTest,
                         public ::testing::WithParamInterface<MalformedAnswer> {};

TEST_P(MalformedAnswers, FailTheRequestAndDropTheLink) {
  const MalformedAnswer& bad = GetParam();
  testing::ManualClock clock;
  settings_.clock = clock.source();
  settings_.inactivityTimeout = std::chrono::milliseconds(300);
  // 1000 bytes, so an answer announcing 0x07D0 = 2000 is over the limit.
  settings_.maxPacketLength = 1000;
  connect();
  Completion<ObexRequestResult> get;
  client_->request(0x83, {}, get.handler());
  peer_.readRequest();
  peer_.write(bad.bytes);
  if (bad.hangUp) {
    peer_.close();
  } else {
    // Only a silent peer's link waits for the clock.
    EXPECT_TRUE(testing::letTimePassUntil(clock, std::chrono::milliseconds(301), [&] {
      return get.readyWithin(std::chrono::milliseconds(20));
    }));
  }
  const ObexRequestResult answer = get.get();
  EXPECT_EQ(answer.error, bad.expected) << answer.error.message();
  EXPECT_EQ(disconnection_.get(), bad.expected);
  EXPECT_FALSE(client_->isConnected());
}

const error_code kParseFailure = ObexErrors::code(ObexErrors::ParseFailure);

// Traces: length 2 is below 3; 0x07D0 = 2000 exceeds 1000; a header claiming 9 bytes where only 5
// remain of 8; header 0xCB needs 5 bytes but the packet ends after 2; a header length of 2; a Name
// of length 4 leaves 1 text byte, odd; code 0xE5 is unknown; 0x20 lacks the final bit; length 10
// with only 5 bytes sent, then silence or a hang-up.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedAnswers,
    ::testing::Values(
        MalformedAnswer{"length_below_3", {0xA0, 0x00, 0x02}, false, kParseFailure},
        MalformedAnswer{"length_above_our_maximum", {0xA0, 0x07, 0xD0}, false, kParseFailure},
        MalformedAnswer{"header_overruns",
                        {0xA0, 0x00, 0x08, 0x48, 0x00, 0x09, 0x01, 0x02},
                        false,
                        kParseFailure},
        MalformedAnswer{"header_cut", {0xA0, 0x00, 0x05, 0xCB, 0x00}, false, kParseFailure},
        MalformedAnswer{
            "header_length_below_3", {0xA0, 0x00, 0x06, 0x48, 0x00, 0x02}, false, kParseFailure},
        MalformedAnswer{
            "odd_text", {0xA0, 0x00, 0x07, 0x01, 0x00, 0x04, 0x61}, false, kParseFailure},
        MalformedAnswer{"unknown_response", {0xE5, 0x00, 0x03}, false, kParseFailure},
        MalformedAnswer{"no_final_bit", {0x20, 0x00, 0x03}, false, kParseFailure},
        MalformedAnswer{"length_promises_more_then_silence",
                        {0xA0, 0x00, 0x0A, 0x48, 0x00},
                        false,
                        boost::asio::error::timed_out},
        MalformedAnswer{"length_promises_more_then_hang_up",
                        {0xA0, 0x00, 0x0A, 0x48, 0x00},
                        true,
                        ObexErrors::code(ObexErrors::TransportDisconnected)}),
    [](const ::testing::TestParamInfo<MalformedAnswer>& info) { return info.param.name; });

// A request whose answer would pass the body limit is aborted and fails; the session lives on.
struct OversizedAnswer {
  const char* name;
  // Builds the peer's reply to the GET packet of the given round.
  std::function<ObexPacket(int round)> answer;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const OversizedAnswer& value, std::ostream* out) {
  *out << value.name;
}

class OversizedAnswers : public ObexClientTest,
                         public ::testing::WithParamInterface<OversizedAnswer> {};

TEST_P(OversizedAnswers, AreAbortedAndFail) {
  // At most 10000 body bytes per answer and 4 Continues that bring no progress.
  settings_.maxBodySize = 10000;
  settings_.maxIdleContinues = 4;
  connect();
  Completion<ObexRequestResult> get;
  client_->request(0x83, {}, get.handler());
  bool aborted = false;
  // At most 1000 rounds, so a client that never aborts ends the loop and fails the check below.
  for (int round = 0; round < 1000 && !aborted; ++round) {
    const ObexPacket request = peer_.readRequest();
    expectConnectionId(request);
    if (request.code == 0xFF) {
      aborted = true;
      peer_.write(response(0xA0));
    } else {
      peer_.write(GetParam().answer(round));
    }
  }
  EXPECT_TRUE(aborted);
  // The request fails with message_size, yet the session stays connected.
  EXPECT_EQ(get.get().error, boost::asio::error::message_size);
  EXPECT_TRUE(client_->isConnected());
  // The session goes on with the next request.
  Completion<ObexRequestResult> next;
  client_->request(0x83, {}, next.handler());
  EXPECT_EQ(peer_.readRequest().code, 0x83);
  peer_.write(response(0xA0));
  EXPECT_TRUE(next.get().succeeded());
}

// announced_length promises 10001, one over 10000; growing_body adds 3000 per answer, so the
// fourth answer brings 12000; the other cases bring no body, or one byte per Continue, which the
// comment below counts as stuck.
INSTANTIATE_TEST_SUITE_P(
    Table, OversizedAnswers,
    ::testing::Values(
        OversizedAnswer{
            "announced_length",
            [](int) { return response(0x90, {ObexWireHeader::fromUint32(0xC3, 10001)}); }},
        OversizedAnswer{"growing_body",
                        [](int) {
                          return response(0x90,
                                          {ObexWireHeader::fromBytes(0x48, patternBody(3000))});
                        }},
        OversizedAnswer{"continue_for_ever", [](int) { return response(0x90); }},
        // Below minContinueBody: as stuck as no body at all.
        OversizedAnswer{"one_byte_per_continue",
                        [](int round) {
                          return response(0x90, {ObexWireHeader::fromBytes(
                                                    0x48, {static_cast<std::uint8_t>(round)})});
                        }},
        OversizedAnswer{
            "other_headers_for_ever",
            [](int) { return response(0x90, {ObexWireHeader::fromBytes(0x05, Bytes(3000, 0))}); }}),
    [](const ::testing::TestParamInfo<OversizedAnswer>& info) { return info.param.name; });

// A GET that progresses steadily but never ends is bounded as a whole: aborted once the
// request bound passes, failed with timed_out, and the session goes on.
TEST_F(ObexClientTest, EndlessButSteadyGetIsAbortedAtTheRequestBound) {
  // A 300 ms bound on the whole request, however steadily it progresses.
  settings_.requestTimeout = std::chrono::milliseconds(300);
  connect();
  const auto started = std::chrono::steady_clock::now();
  Completion<ObexRequestResult> get;
  client_->request(0x83, {}, get.handler());
  bool aborted = false;
  std::size_t rounds = 0;
  // Bounded so that an engine without the request bound fails instead of running for ever.
  while (!aborted && rounds < 200000) {
    const ObexPacket request = peer_.readRequest();
    // readRequest gives code 0 once the link has ended.
    ASSERT_NE(request.code, 0) << "the link ended";
    if (request.code == 0xFF) {
      aborted = true;
      peer_.write(response(0xA0));
    } else {
      // Enough body per answer that the Continue guard never trips.
      peer_.write(response(0x90, {ObexWireHeader::fromBytes(0x48, patternBody(100))}));
      ++rounds;
    }
  }
  ASSERT_TRUE(aborted);
  EXPECT_EQ(get.get().error, boost::asio::error::timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - started, settings_.requestTimeout);
  // More answered rounds than maxIdleContinues shows that the request bound ended the GET, not the
  // Continue guard.
  EXPECT_GT(rounds, settings_.maxIdleContinues) << "the Continue guard could have ended it";
  EXPECT_TRUE(client_->isConnected());
  Completion<ObexRequestResult> next;
  client_->request(0x83, {}, next.handler());
  EXPECT_EQ(peer_.readRequest().code, 0x83);
  peer_.write(response(0xA0));
  EXPECT_TRUE(next.get().succeeded());
  EXPECT_FALSE(disconnection_.ready());
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
