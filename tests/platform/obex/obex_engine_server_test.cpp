// The server engine on loopback TCP, as a phone sees it: a scripted phone checks each answer
// byte by byte, and our own client engine pushes multi-packet PUTs through it.

#include "platform/obex/obex_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <thread>

#include "platform/obex/obex_client.h"
#include "tests/platform/obex/scripted_peer.h"

namespace veltramonic {
namespace platform {
namespace {

using boost::asio::ip::tcp;
using testing::Bytes;
using testing::Completion;
using testing::patternBody;
using testing::response;
using testing::ScriptedPeer;

const Bytes kMnsTarget = {0xBB, 0x58, 0x2B, 0x41, 0x42, 0x0C, 0x11, 0xDB,
                          0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
const Bytes kEventReportType = {'x', '-', 'b', 't', '/', 'M', 'A', 'P', '-', 'e', 'v',
                                'e', 'n', 't', '-', 'r', 'e', 'p', 'o', 'r', 't', 0x00};

int connectTo(const tcp::endpoint& endpoint) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

ObexPacket connectRequest(std::optional<Bytes> target) {
  ObexPacket request;
  request.code = 0x80;
  request.connect = ObexConnectFields{0x10, 0x00, 0x2000};
  if (target) {
    request.headers.push_back(ObexWireHeader::fromBytes(0x46, *target));
  }
  return request;
}

struct Delivered {
  Bytes type;
  Bytes body;
};

class ObexServerTest : public ::testing::Test {
 protected:
  void publish() {
    server_ =
        ObexServer::forTcp(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0), settings_);
    server_->setRequestHandler([this](Bytes type, Bytes body) {
      std::lock_guard<std::mutex> lock(mutex_);
      delivered_.push_back(Delivered{std::move(type), std::move(body)});
      changed_.notify_all();
    });
    server_->setClientConnectedHandler([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++connections_;
      changed_.notify_all();
    });
    ASSERT_TRUE(server_->publish(0x1133, {}, kMnsTarget));
    ASSERT_TRUE(server_->localEndpoint().has_value());
    ASSERT_NE(server_->localEndpoint()->port(), 0);
  }

  std::unique_ptr<ScriptedPeer> phone() {
    const int fd = connectTo(*server_->localEndpoint());
    EXPECT_GE(fd, 0);
    return std::make_unique<ScriptedPeer>(fd);
  }

  // The answer to one request, decoded.
  static ObexPacket answer(ScriptedPeer& phone, bool answersConnect = false) {
    const Bytes wire = phone.readPacket();
    ObexPacketView view;
    EXPECT_TRUE(decodeResponse(wire.data(), wire.size(), answersConnect, view).ok());
    return view.toPacket();
  }

  // CONNECTs and returns the connection id.
  std::uint32_t connect(ScriptedPeer& phone) {
    phone.write(connectRequest(kMnsTarget));
    const ObexPacket accepted = answer(phone, true);
    EXPECT_EQ(accepted.code, 0xA0);
    return accepted.headers.empty() ? 0 : accepted.headers[0].uint32();
  }

  Delivered nextDelivery() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, testing::kWaitBound, [this] { return !delivered_.empty(); })) {
      ADD_FAILURE() << "no request delivered";
      return {};
    }
    Delivered next = std::move(delivered_.front());
    delivered_.pop_front();
    return next;
  }

  int connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
  }

  ObexSettings settings_;
  std::unique_ptr<ObexServer> server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Delivered> delivered_;
  int connections_ = 0;
};

TEST_F(ObexServerTest, ConnectForItsTargetIsAcceptedWithConnectionIdAndWho) {
  publish();
  std::unique_ptr<ScriptedPeer> peer = phone();
  peer->write(connectRequest(kMnsTarget));
  const ObexPacket accepted = answer(*peer, true);
  EXPECT_EQ(accepted.code, 0xA0);
  EXPECT_EQ(accepted.connect, (ObexConnectFields{0x10, 0x00, 0xFFFF}));
  ASSERT_EQ(accepted.headers.size(), 2u);
  EXPECT_EQ(accepted.headers[0].id(), 0xCB);
  EXPECT_EQ(accepted.headers[1], ObexWireHeader::fromBytes(0x4A, kMnsTarget));
  EXPECT_EQ(connections(), 1);
}

TEST_F(ObexServerTest, ConnectForAnotherServiceIsRefused) {
  publish();
  const Bytes masTarget = {0xBB, 0x58, 0x2B, 0x40, 0x42, 0x0C, 0x11, 0xDB,
                           0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
  for (const std::optional<Bytes>& target :
       {std::optional<Bytes>(masTarget), std::optional<Bytes>(), std::optional<Bytes>(Bytes{})}) {
    std::unique_ptr<ScriptedPeer> peer = phone();
    peer->write(connectRequest(target));
    const ObexPacket refused = answer(*peer, true);
    EXPECT_EQ(refused.code, 0xC3);
    EXPECT_TRUE(refused.connect.has_value());
    // Not connected: the service refuses what follows.
    peer->write(response(0x82, {ObexWireHeader::fromBytes(0x49, {1})}));
    EXPECT_EQ(answer(*peer).code, 0xC3);
  }
  EXPECT_EQ(connections(), 0);
}

struct Exchange {
  const char* name;
  Bytes request;  // sent after a successful CONNECT; "CID" bytes are filled in by the test
  std::uint8_t expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Exchange& value, std::ostream* out) {
  *out << value.name;
}

class ServerAnswers : public ObexServerTest, public ::testing::WithParamInterface<Exchange> {};

TEST_P(ServerAnswers, EveryRequestGetsAnAnswerAndTheLinkLivesOn) {
  publish();
  std::unique_ptr<ScriptedPeer> peer = phone();
  connect(*peer);
  peer->write(GetParam().request);
  EXPECT_EQ(answer(*peer).code, GetParam().expected);
  // Still serving: a PUT goes through.
  peer->write(response(0x82, {ObexWireHeader::fromBytes(0x42, kEventReportType),
                              ObexWireHeader::fromBytes(0x49, {'<', '/', '>'})}));
  EXPECT_EQ(answer(*peer).code, 0xA0);
  EXPECT_EQ(nextDelivery().body, (Bytes{'<', '/', '>'}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerAnswers,
    ::testing::Values(
        Exchange{"get_is_not_served", {0x83, 0x00, 0x03}, 0xD1},
        Exchange{"setpath_to_root", {0x85, 0x00, 0x05, 0x02, 0x00}, 0xA0},
        Exchange{"setpath_to_root_by_empty_name",
                 {0x85, 0x00, 0x08, 0x02, 0x00, 0x01, 0x00, 0x03},
                 0xA0},
        Exchange{"setpath_into_a_folder",
                 {0x85, 0x00, 0x0C, 0x02, 0x00, 0x01, 0x00, 0x07, 0x00, 'x', 0x00, 0x00},
                 0xC4},
        Exchange{"setpath_up", {0x85, 0x00, 0x05, 0x03, 0x00}, 0xC4},
        Exchange{"abort", {0xFF, 0x00, 0x03}, 0xA0},
        Exchange{"unknown_opcode", {0x86, 0x00, 0x03}, 0xD1},
        Exchange{"header_overruns", {0x82, 0x00, 0x06, 0x48, 0x00, 0x09}, 0xC0},
        Exchange{"wrong_connection_id", {0x82, 0x00, 0x08, 0xCB, 0x7F, 0x7F, 0x7F, 0x7F}, 0xD3},
        Exchange{"announced_length_over_the_limit",
                 {0x82, 0x00, 0x08, 0xC3, 0x7F, 0xFF, 0xFF, 0xFF},
                 0xCD}),
    [](const ::testing::TestParamInfo<Exchange>& info) { return info.param.name; });

TEST_F(ObexServerTest, MultiPacketPutFromOurClientArrivesWhole) {
  publish();
  std::unique_ptr<ObexClient> client = ObexClient::forTcp(*server_->localEndpoint(), {});
  Completion<ObexRequestResult> connected;
  client->connect(kMnsTarget, BluetoothUuid{}, connected.handler());
  ASSERT_TRUE(connected.get().succeeded());

  const Bytes body = patternBody(1000003);
  for (const Bytes& sent : {body, Bytes{'o', 'k'}}) {
    Completion<ObexRequestResult> put;
    client->request(
        0x82,
        {ObexWireHeader::fromBytes(0x42, kEventReportType), ObexWireHeader::fromBytes(0x48, sent)},
        put.handler());
    EXPECT_TRUE(put.get().succeeded());
    const Delivered delivered = nextDelivery();
    EXPECT_EQ(delivered.type, kEventReportType);
    EXPECT_EQ(delivered.body, sent);
  }
  EXPECT_EQ(connections(), 1);
}

TEST_F(ObexServerTest, PutOverTheBodyLimitIsRefused) {
  settings_.maxBodySize = 1000;
  publish();
  std::unique_ptr<ObexClient> client = ObexClient::forTcp(*server_->localEndpoint(), {});
  Completion<ObexRequestResult> connected;
  client->connect(kMnsTarget, BluetoothUuid{}, connected.handler());
  ASSERT_TRUE(connected.get().succeeded());

  Completion<ObexRequestResult> large;
  client->request(0x82, {ObexWireHeader::fromBytes(0x48, patternBody(5000))}, large.handler());
  EXPECT_EQ(large.get().code, 0xCD);
  Completion<ObexRequestResult> small;
  client->request(0x82, {ObexWireHeader::fromBytes(0x48, patternBody(1000))}, small.handler());
  EXPECT_TRUE(small.get().succeeded());
  EXPECT_EQ(nextDelivery().body, patternBody(1000));
}

TEST_F(ObexServerTest, PhoneGoingQuietMidPutIsDropped) {
  settings_.inactivityTimeout = std::chrono::milliseconds(200);
  publish();
  std::unique_ptr<ScriptedPeer> peer = phone();
  connect(*peer);
  peer->write(response(0x02, {ObexWireHeader::fromBytes(0x48, {1, 2, 3})}));
  EXPECT_EQ(answer(*peer).code, 0x90);
  // ... and nothing more: the server gives the link up.
  EXPECT_TRUE(peer->waitForEndOfStream());
}

TEST_F(ObexServerTest, SlowButSteadyPutIsNotDropped) {
  // Each packet comes well within the timeout; the whole PUT takes several times it.
  settings_.inactivityTimeout = std::chrono::milliseconds(1000);
  publish();
  std::unique_ptr<ScriptedPeer> peer = phone();
  connect(*peer);
  const Bytes body = patternBody(6 * 100);
  for (std::size_t sent = 0; sent < body.size(); sent += 100) {
    // The phone's pace is the scenario here, not a wait for the engine.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool last = sent + 100 == body.size();
    peer->write(
        response(last ? 0x82 : 0x02, {testing::bodyHeader(last ? 0x49 : 0x48, body, sent, 100)}));
    EXPECT_EQ(answer(*peer).code, last ? 0xA0 : 0x90);
  }
  EXPECT_EQ(nextDelivery().body, body);
}

TEST_F(ObexServerTest, WithdrawStopsListeningAndDropsPhones) {
  publish();
  const tcp::endpoint endpoint = *server_->localEndpoint();
  std::unique_ptr<ScriptedPeer> peer = phone();
  connect(*peer);
  server_->withdraw();
  EXPECT_TRUE(peer->waitForEndOfStream());
  EXPECT_LT(connectTo(endpoint), 0);
  EXPECT_FALSE(server_->localEndpoint().has_value());
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
