// The server engine on loopback TCP, as a phone sees it: a scripted phone checks each answer
// byte by byte, and our own client engine pushes multi-packet PUTs through it. Hostile phones
// try what an attacker would (idle links, trickled packets, answers never read, lying lengths,
// floods of links and CONNECTs); each limit is set short in the test and the others long, so
// that the limit under test is the one that acts.

#include "platform/obex/obex_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <vector>

#include "platform/obex/obex_client.h"
#include "tests/platform/obex/scripted_peer.h"
#include "tests/platform/obex/socket_pair_listener.h"

namespace veltramonic {
namespace platform {
namespace {

using boost::asio::ip::tcp;
using testing::Bytes;
using testing::Completion;
using testing::ManualClock;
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

// The answer to one request, decoded.
ObexPacket answer(ScriptedPeer& phone, bool answersConnect = false) {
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

struct Delivered {
  Bytes type;
  Bytes body;
};

// True when the server hangs up the link at `fd` within `patience` of real time.
bool endsWithin(int fd, std::chrono::milliseconds patience) {
  pollfd ended{fd, POLLRDHUP, 0};
  return ::poll(&ended, 1, static_cast<int>(patience.count())) > 0;
}

// Real time for the server to look at a manual clock several times: a link it keeps that long
// was not due yet.
constexpr std::chrono::milliseconds kSeveralLooks(50);

// Lets `step` pass on `clock` again and again until the link at `fd` ends: for a deadline that
// counts from a moment the test cannot see, such as when the server read some bytes.
bool letTimePassUntilDropped(ManualClock& clock, std::chrono::milliseconds step, int fd) {
  return testing::letTimePassUntil(clock, step,
                                   [fd] { return endsWithin(fd, std::chrono::milliseconds(20)); });
}

void advanceTo(ManualClock& clock, ManualClock::TimePoint point) {
  clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(point - clock.now()));
}

class ObexServerTest : public ::testing::Test {
 protected:
  // Limits that no test waits out: a test shortens the one it is about.
  static ObexSettings patientSettings() {
    ObexSettings settings;
    settings.inactivityTimeout = std::chrono::minutes(10);
    settings.serverConnectTimeout = std::chrono::minutes(10);
    settings.serverIdleTimeout = std::chrono::minutes(10);
    settings.serverPacketTimeout = std::chrono::minutes(10);
    return settings;
  }

  // On loopback TCP, or on `listener`.
  void publish(std::unique_ptr<ObexListener> listener = nullptr) {
    const bool onTcp = listener == nullptr;
    server_ = !onTcp ? ObexServer::forListener(std::move(listener), settings_)
                     : ObexServer::forTcp(
                           tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0), settings_);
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
    if (onTcp) {
      ASSERT_TRUE(server_->localEndpoint().has_value());
      ASSERT_NE(server_->localEndpoint()->port(), 0);
    }
  }

  std::unique_ptr<ScriptedPeer> phone() {
    const int fd = connectTo(*server_->localEndpoint());
    EXPECT_GE(fd, 0);
    return std::make_unique<ScriptedPeer>(fd);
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

  // The server's deadlines then move only when the test advances clock_.
  void useManualClock() { settings_.clock = clock_.source(); }

  ManualClock clock_;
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
  useManualClock();
  settings_.inactivityTimeout = std::chrono::milliseconds(200);
  publish();
  std::unique_ptr<ScriptedPeer> peer = phone();
  connect(*peer);
  peer->write(response(0x02, {ObexWireHeader::fromBytes(0x48, {1, 2, 3})}));
  EXPECT_EQ(answer(*peer).code, 0x90);
  // ... and nothing more: the server gives the link up once the pause reaches the limit.
  clock_.advance(settings_.inactivityTimeout - std::chrono::milliseconds(1));
  EXPECT_FALSE(endsWithin(peer->fd(), kSeveralLooks)) << "dropped before the limit";
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(peer->waitForEndOfStream());
}

TEST_F(ObexServerTest, SlowButSteadyPutIsNotDropped) {
  // Each packet comes well within the timeout; the whole PUT takes several times it.
  useManualClock();
  settings_.inactivityTimeout = std::chrono::milliseconds(1000);
  publish();
  std::unique_ptr<ScriptedPeer> peer = phone();
  connect(*peer);
  const Bytes body = patternBody(6 * 100);
  for (std::size_t sent = 0; sent < body.size(); sent += 100) {
    clock_.advance(std::chrono::milliseconds(900));  // the phone's pace, on the server's clock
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

// A write that may meet a link the server has dropped already.
bool sendRaw(int fd, const Bytes& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

Bytes putPacket(bool final, ObexWireHeaderList headers) {
  return response(final ? 0x82 : 0x02, std::move(headers)).encode();
}

ObexWireHeader lengthHeader(std::uint32_t length) {
  return ObexWireHeader::fromUint32(0xC3, length);
}

ObexWireHeader bodyOf(std::size_t size, std::uint8_t id = 0x48) {
  return ObexWireHeader::fromBytes(id, patternBody(size));
}

// Runs in a child process of its own, since the descriptor limit is the whole process's: the
// listener runs out of descriptors with a phone waiting, and must take it once some are free.
int servesAgainOnceDescriptorsAreFree() {
  ObexSettings settings;
  settings.serverAcceptRetryDelay = std::chrono::milliseconds(5);
  std::unique_ptr<ObexServer> server =
      ObexServer::forTcp(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0), settings);
  if (!server->publish(0x1133, {}, kMnsTarget)) {
    return 10;
  }
  const tcp::endpoint endpoint = *server->localEndpoint();
  // One phone served first. Besides, UBSan checks the type of an object it has not seen yet
  // with descriptors of its own, which it will not get once they have run out.
  ScriptedPeer first(connectTo(endpoint));
  first.write(connectRequest(kMnsTarget));
  if (first.readPacket().empty() || server->stats().acceptFailures != 0) {
    return 9;
  }
  const int waiting = ::socket(AF_INET, SOCK_STREAM, 0);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 64);
  if (waiting < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return 11;
  }
  std::vector<int> hoard;
  for (int fd = ::dup(waiting); fd >= 0; fd = ::dup(waiting)) {
    hoard.push_back(fd);
  }
  if (errno != EMFILE) {
    return 12;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connection; the server cannot take it yet.
  if (::connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return 13;
  }
  ScriptedPeer peer(waiting);
  peer.write(connectRequest(kMnsTarget));
  // Failed more than once: the retries met the same shortage.
  if (!server->waitForStats([](const ObexServerStats& stats) { return stats.acceptFailures >= 2; },
                            testing::kWaitBound)) {
    return 14;
  }
  for (const int fd : hoard) {
    ::close(fd);
  }
  const Bytes accepted = peer.readPacket();
  if (accepted.empty() || accepted[0] != 0xA0) {
    return 15;
  }
  // And the next phone is served as usual.
  const int next = connectTo(endpoint);
  if (next < 0) {
    return 16;
  }
  ScriptedPeer nextPeer(next);
  nextPeer.write(connectRequest(kMnsTarget));
  const Bytes nextAccepted = nextPeer.readPacket();
  return !nextAccepted.empty() && nextAccepted[0] == 0xA0 ? 0 : 17;
}

TEST(ObexServerDescriptors, AcceptingSurvivesRunningOutOfDescriptors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(servesAgainOnceDescriptorsAreFree()), ::testing::ExitedWithCode(0), "");
}

TEST_F(ObexServerTest, PeerThatNeverReadsItsAnswersIsThrottledThenDropped) {
  settings_ = patientSettings();
  useManualClock();
  settings_.serverMaxQueuedBytes = 300;
  settings_.inactivityTimeout = std::chrono::milliseconds(300);
  auto listener = std::make_unique<testing::SocketPairListener>();
  testing::SocketPairListener* pairs = listener.get();
  publish(std::move(listener));
  const int fd = pairs->connect(1);
  ScriptedPeer peer(fd);
  connect(peer);

  // GETs, each answered with 3 bytes (Not Implemented) that the phone never reads.
  Bytes gets;
  for (int i = 0; i < 1000; ++i) {
    gets.insert(gets.end(), {0x83, 0x00, 0x03});
  }
  std::size_t sent = 0;
  while (sent < 8 * 1024 * 1024) {
    const ssize_t written = ::send(fd, gets.data(), gets.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written < 0) {
      break;  // the server stopped reading
    }
    sent += static_cast<std::size_t>(written);
  }
  EXPECT_GT(sent, 100u * 300u) << "the phone asked for far more answers than the queue holds";

  // The answers stuck since at the earliest the link's opening: not due before the limit.
  clock_.advance(settings_.inactivityTimeout - std::chrono::milliseconds(1));
  EXPECT_FALSE(endsWithin(fd, kSeveralLooks)) << "dropped before the limit";
  EXPECT_TRUE(letTimePassUntilDropped(clock_, settings_.inactivityTimeout, fd));
  ASSERT_TRUE(server_->waitForStats([](const ObexServerStats& stats) { return stats.links == 0; },
                                    testing::kWaitBound));
  const ObexServerStats stats = server_->stats();
  EXPECT_GE(stats.peakQueuedBytes, 300u);
  EXPECT_LE(stats.peakQueuedBytes, 300u + 3u);
  EXPECT_EQ(stats.queuedBytes, 0u);
}

struct IdleCase {
  const char* name;
  void (*shorten)(ObexSettings& settings);
  // What the phone does before it falls silent; `fd` is its socket, for raw bytes, and `clock`
  // the server's, on which the script may let time pass.
  void (*script)(ScriptedPeer& phone, int fd, ManualClock& clock);
  // When the link is due to go, counted from its opening; zero: at once, with no time passing.
  std::chrono::milliseconds due;
  // False when the deadline counts from when the server read some bytes, which the test cannot
  // see: then `due` is only the earliest the link may go.
  bool dueExactly;
};

void PrintTo(const IdleCase& value, std::ostream* out) {
  *out << value.name;
}

class IdleLinks : public ObexServerTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleLinks, AreDroppedByTheirLimit) {
  const IdleCase& idle = GetParam();
  settings_ = patientSettings();
  useManualClock();
  idle.shorten(settings_);
  publish();
  const int fd = connectTo(*server_->localEndpoint());
  ASSERT_GE(fd, 0);
  ScriptedPeer phone(fd);
  // No time passes before the server has the link: its deadlines count from here.
  ASSERT_TRUE(server_->waitForStats([](const ObexServerStats& stats) { return stats.links == 1; },
                                    testing::kWaitBound));
  const ManualClock::TimePoint opened = clock_.now();
  idle.script(phone, fd, clock_);
  if (idle.due.count() > 0) {
    advanceTo(clock_, opened + idle.due - std::chrono::milliseconds(1));
    EXPECT_FALSE(endsWithin(fd, kSeveralLooks)) << "dropped before its limit";
    if (idle.dueExactly) {
      clock_.advance(std::chrono::milliseconds(1));
    } else {
      EXPECT_TRUE(letTimePassUntilDropped(clock_, idle.due, fd));
    }
  }
  EXPECT_TRUE(phone.waitForEndOfStream());
  EXPECT_TRUE(server_->waitForStats([](const ObexServerStats& stats) { return stats.links == 0; },
                                    testing::kWaitBound));
}

constexpr std::chrono::milliseconds kShort(200);
constexpr std::chrono::milliseconds kAtOnce(0);

INSTANTIATE_TEST_SUITE_P(
    Table, IdleLinks,
    ::testing::Values(
        IdleCase{"never_connects", [](ObexSettings& s) { s.serverConnectTimeout = kShort; },
                 [](ScriptedPeer&, int, ManualClock&) {}, kShort, true},
        IdleCase{"idle_after_connect", [](ObexSettings& s) { s.serverIdleTimeout = kShort; },
                 [](ScriptedPeer& phone, int, ManualClock&) { connect(phone); }, kShort, true},
        // The deadline starts again at DISCONNECT: the link outlives the one it opened with.
        IdleCase{"idle_after_disconnect",
                 [](ObexSettings& s) { s.serverConnectTimeout = std::chrono::seconds(2); },
                 [](ScriptedPeer& phone, int, ManualClock& clock) {
                   connect(phone);
                   clock.advance(std::chrono::milliseconds(1500));
                   phone.write(Bytes{0x81, 0x00, 0x03});
                   EXPECT_EQ(phone.readPacket(), (Bytes{0xA0, 0x00, 0x03}));
                 },
                 std::chrono::milliseconds(3500), true},
        IdleCase{"requests_before_connect_do_not_extend_its_deadline",
                 [](ObexSettings& s) { s.serverConnectTimeout = kShort; },
                 [](ScriptedPeer& phone, int fd, ManualClock& clock) {
                   // GETs answered Forbidden, one every 10 ms up to just before the deadline.
                   for (int i = 0; i < 19; ++i) {
                     ASSERT_TRUE(sendRaw(fd, {0x83, 0x00, 0x03}));
                     ASSERT_EQ(phone.readPacket(), (Bytes{0xC3, 0x00, 0x03}));
                     clock.advance(std::chrono::milliseconds(10));
                   }
                 },
                 kShort, true},
        IdleCase{"two_bytes_of_a_packet", [](ObexSettings& s) { s.serverPacketTimeout = kShort; },
                 [](ScriptedPeer&, int fd, ManualClock&) {
                   EXPECT_TRUE(sendRaw(fd, {0x80, 0x00}));
                 },
                 kShort, false},
        IdleCase{"random_bytes_framed_as_a_longer_packet",
                 [](ObexSettings& s) { s.serverPacketTimeout = kShort; },
                 [](ScriptedPeer&, int fd, ManualClock&) {
                   EXPECT_TRUE(sendRaw(fd, {0x3C, 0x01, 0x00, 0xA7, 0x5E, 0x11, 0x90}));
                 },
                 kShort, false},
        IdleCase{"random_bytes_that_cannot_be_framed", [](ObexSettings&) {},
                 [](ScriptedPeer&, int fd, ManualClock&) {
                   EXPECT_TRUE(sendRaw(fd, {0x3C, 0x00, 0x01, 0xA7, 0x5E, 0x11, 0x90}));
                 },
                 kAtOnce, true}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return info.param.name; });

TEST_F(ObexServerTest, PacketTrickledInIsDroppedAtItsDeadline) {
  settings_ = patientSettings();
  useManualClock();
  settings_.serverPacketTimeout = std::chrono::milliseconds(300);
  auto listener = std::make_unique<testing::SocketPairListener>();
  testing::SocketPairListener* pairs = listener.get();
  publish(std::move(listener));
  const int fd = pairs->connect(64 * 1024);
  ScriptedPeer phone(fd);
  // Every byte is progress of a sort; at 50 ms a byte the packet as a whole takes over a
  // second. Each byte is read (and counted, after the server noted a packet's start) before
  // time passes on, so the deadline falls 300 ms after the first byte.
  const Bytes request = connectRequest(kMnsTarget).encode();
  const std::chrono::milliseconds pace(50);
  const std::size_t inTime = 6;
  ASSERT_GT(request.size(), inTime);
  for (std::size_t i = 0; i < inTime; ++i) {
    ASSERT_TRUE(sendRaw(fd, {request[i]}));
    ASSERT_TRUE(server_->waitForStats(
        [&](const ObexServerStats& stats) { return stats.receivedBytes == i + 1; },
        testing::kWaitBound));
    clock_.advance(i + 1 < inTime ? pace : pace - std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(endsWithin(fd, kSeveralLooks)) << "dropped before the packet's deadline";
  clock_.advance(pace + std::chrono::milliseconds(1));
  EXPECT_TRUE(endsWithin(fd, testing::kWaitBound));
  // The rest comes too late, if the link takes it at all.
  for (std::size_t i = inTime; i < request.size() && sendRaw(fd, {request[i]}); ++i) {
  }
  EXPECT_TRUE(phone.readPacket().empty()) << "the trickled CONNECT was answered";
  EXPECT_EQ(connections(), 0);
}

struct Step {
  Bytes packet;
  std::uint8_t answer;
};

struct PutSequence {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const PutSequence& value, std::ostream* out) {
  *out << value.name;
}

class RefusedPuts : public ObexServerTest, public ::testing::WithParamInterface<PutSequence> {};

TEST_P(RefusedPuts, DeliverNothingAndTheNextPutArrivesAloneAndWhole) {
  settings_.maxBodySize = 10000;
  publish();
  std::unique_ptr<ScriptedPeer> peer = phone();
  connect(*peer);
  for (const Step& step : GetParam().steps) {
    peer->write(step.packet);
    EXPECT_EQ(answer(*peer).code, step.answer);
  }
  peer->write(putPacket(true, {ObexWireHeader::fromBytes(0x42, kEventReportType), lengthHeader(2),
                               ObexWireHeader::fromBytes(0x49, {'o', 'k'})}));
  EXPECT_EQ(answer(*peer).code, 0xA0);
  const Delivered delivered = nextDelivery();
  EXPECT_EQ(delivered.type, kEventReportType);
  EXPECT_EQ(delivered.body, (Bytes{'o', 'k'}));
  EXPECT_EQ(server_->stats().bufferedBodyBytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedPuts,
    ::testing::Values(
        PutSequence{"announced_too_large_then_more_packets",
                    {{putPacket(false, {ObexWireHeader::fromBytes(0x42, kEventReportType),
                                        lengthHeader(50000), bodyOf(100)}),
                      0xCD},
                     {putPacket(false, {bodyOf(100)}), 0xCD},
                     {putPacket(false, {bodyOf(100)}), 0xCD},
                     {putPacket(true, {bodyOf(10, 0x49)}), 0xCD}}},
        PutSequence{"grown_too_large_then_more_packets",
                    {{putPacket(false, {bodyOf(6000)}), 0x90},
                     {putPacket(false, {bodyOf(6000)}), 0xCD},
                     {putPacket(false, {bodyOf(6000)}), 0xCD},
                     {putPacket(true, {bodyOf(10, 0x49)}), 0xCD}}},
        PutSequence{"malformed_packet_mid_put",
                    {{putPacket(false, {bodyOf(100)}), 0x90},
                     {{0x02, 0x00, 0x06, 0x48, 0x00, 0x09}, 0xC0},
                     {putPacket(false, {bodyOf(100)}), 0xC0},
                     {putPacket(true, {bodyOf(10, 0x49)}), 0xC0}}},
        PutSequence{"interrupted_by_another_request",
                    {{putPacket(false, {bodyOf(100)}), 0x90},
                     {{0x83, 0x00, 0x03}, 0xD1},
                     {putPacket(false, {bodyOf(100)}), 0xC0},
                     {putPacket(true, {bodyOf(10, 0x49)}), 0xC0}}},
        // The phone takes the refusal as the end of its PUT, as IrOBEX says, and starts
        // the next one: that PUT is not part of the refused one.
        PutSequence{"refused_put_left_unfinished",
                    {{putPacket(false, {ObexWireHeader::fromBytes(0x42, kEventReportType),
                                        lengthHeader(50000)}),
                      0xCD}}},
        PutSequence{"abort_ends_a_refused_put",
                    {{putPacket(false, {lengthHeader(50000)}), 0xCD}, {{0xFF, 0x00, 0x03}, 0xA0}}},
        PutSequence{"length_above_its_body",
                    {{putPacket(true, {ObexWireHeader::fromBytes(0x42, kEventReportType),
                                       lengthHeader(1000), bodyOf(12, 0x49)}),
                      0xC0}}},
        PutSequence{"length_above_its_body_over_two_packets",
                    {{putPacket(false, {lengthHeader(5000), bodyOf(150)}), 0x90},
                     {putPacket(true, {bodyOf(150, 0x49)}), 0xC0}}},
        PutSequence{"body_beyond_its_length",
                    {{putPacket(false, {lengthHeader(10), bodyOf(8)}), 0x90},
                     {putPacket(false, {bodyOf(8)}), 0xC0},
                     {putPacket(true, {bodyOf(1, 0x49)}), 0xC0}}}),
    [](const ::testing::TestParamInfo<PutSequence>& info) { return info.param.name; });

TEST_F(ObexServerTest, PhoneQuietAfterARefusedPutKeepsItsLink) {
  settings_ = patientSettings();
  useManualClock();
  settings_.inactivityTimeout = std::chrono::milliseconds(200);
  // Also the witness of this test: a link that never CONNECTs is dropped after it.
  settings_.serverConnectTimeout = std::chrono::milliseconds(1000);
  publish();
  std::unique_ptr<ScriptedPeer> peer = phone();
  connect(*peer);
  peer->write(putPacket(false, {lengthHeader(0x7FFFFFFF)}));
  EXPECT_EQ(answer(*peer).code, 0xCD);
  // The phone takes the refusal as the end of its PUT and says nothing for longer than a PUT
  // may pause: the link is between requests, not inside one. The witness going shows that the
  // server has looked at its clock since.
  std::unique_ptr<ScriptedPeer> witness = phone();
  ASSERT_TRUE(server_->waitForStats([](const ObexServerStats& stats) { return stats.links == 2; },
                                    testing::kWaitBound));
  clock_.advance(settings_.serverConnectTimeout);
  EXPECT_TRUE(witness->waitForEndOfStream());
  EXPECT_FALSE(endsWithin(peer->fd(), kSeveralLooks));
  peer->write(putPacket(true, {ObexWireHeader::fromBytes(0x49, {'o', 'k'})}));
  EXPECT_EQ(answer(*peer).code, 0xCD);
  peer->write(putPacket(true, {ObexWireHeader::fromBytes(0x49, {'o', 'k'})}));
  EXPECT_EQ(answer(*peer).code, 0xA0);
  EXPECT_EQ(nextDelivery().body, (Bytes{'o', 'k'}));
}

TEST_F(ObexServerTest, RepeatedConnectIsRefusedAndNotReportedAgain) {
  publish();
  std::unique_ptr<ScriptedPeer> peer = phone();
  const std::uint32_t connectionId = connect(*peer);
  for (int i = 0; i < 100; ++i) {
    peer->write(connectRequest(kMnsTarget));
    const ObexPacket refused = answer(*peer, true);
    ASSERT_EQ(refused.code, 0xC0);
    EXPECT_TRUE(refused.headers.empty());
  }
  // Each event is raised before its CONNECT is answered: all of them have been by now.
  EXPECT_EQ(connections(), 1);
  // The first connection still stands.
  peer->write(putPacket(true, {ObexWireHeader::fromUint32(0xCB, connectionId),
                               ObexWireHeader::fromBytes(0x49, {'<', '/', '>'})}));
  EXPECT_EQ(answer(*peer).code, 0xA0);
  EXPECT_EQ(nextDelivery().body, (Bytes{'<', '/', '>'}));
}

TEST_F(ObexServerTest, LinksBeyondTheCapCloseTheOldestUnconnectedFirst) {
  settings_.serverMaxLinks = 2;
  publish();
  std::unique_ptr<ScriptedPeer> phoneA = phone();
  connect(*phoneA);
  std::unique_ptr<ScriptedPeer> idler = phone();
  ASSERT_TRUE(server_->waitForStats([](const ObexServerStats& stats) { return stats.links == 2; },
                                    testing::kWaitBound));
  std::unique_ptr<ScriptedPeer> phoneB = phone();
  EXPECT_TRUE(idler->waitForEndOfStream());
  connect(*phoneB);
  EXPECT_EQ(server_->stats().links, 2u);
  // The connected phone kept its link.
  phoneA->write(putPacket(true, {ObexWireHeader::fromBytes(0x49, {'A'})}));
  EXPECT_EQ(answer(*phoneA).code, 0xA0);
  EXPECT_EQ(nextDelivery().body, Bytes{'A'});

  // All connected: the oldest goes.
  std::unique_ptr<ScriptedPeer> phoneC = phone();
  EXPECT_TRUE(phoneA->waitForEndOfStream());
  connect(*phoneC);
  phoneB->write(putPacket(true, {ObexWireHeader::fromBytes(0x49, {'B'})}));
  EXPECT_EQ(answer(*phoneB).code, 0xA0);
  EXPECT_EQ(nextDelivery().body, Bytes{'B'});
  EXPECT_EQ(server_->stats().links, 2u);
}

TEST_F(ObexServerTest, BodiesBufferedAcrossLinksAreBounded) {
  settings_.maxBodySize = 8000;
  settings_.serverMaxBufferedBodyBytes = 10000;
  publish();
  std::unique_ptr<ScriptedPeer> phoneA = phone();
  connect(*phoneA);
  std::unique_ptr<ScriptedPeer> phoneB = phone();
  connect(*phoneB);

  phoneA->write(putPacket(false, {bodyOf(6000)}));
  EXPECT_EQ(answer(*phoneA).code, 0x90);
  // Within its own limit, but not within what the server holds for all.
  phoneB->write(putPacket(false, {bodyOf(6000)}));
  EXPECT_EQ(answer(*phoneB).code, 0xD3);
  EXPECT_EQ(server_->stats().bufferedBodyBytes, 6000u);

  phoneA->write(putPacket(true, {bodyOf(100, 0x49)}));
  EXPECT_EQ(answer(*phoneA).code, 0xA0);
  EXPECT_EQ(nextDelivery().body.size(), 6100u);
  EXPECT_EQ(server_->stats().bufferedBodyBytes, 0u);
  // B's refused PUT ends with its final packet; then B has room again.
  phoneB->write(putPacket(true, {bodyOf(10, 0x49)}));
  EXPECT_EQ(answer(*phoneB).code, 0xD3);
  phoneB->write(putPacket(false, {bodyOf(6000)}));
  EXPECT_EQ(answer(*phoneB).code, 0x90);
  EXPECT_EQ(server_->stats().bufferedBodyBytes, 6000u);
  // A link that goes mid-PUT gives its share back.
  phoneB.reset();
  EXPECT_TRUE(server_->waitForStats(
      [](const ObexServerStats& stats) { return stats.bufferedBodyBytes == 0; },
      testing::kWaitBound));
  EXPECT_LE(server_->stats().peakBufferedBodyBytes, 10000u);
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
