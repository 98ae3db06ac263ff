// Which transport a phone's services take, and how each fails: TCP for the endpoints of the
// peer map, RFCOMM through BlueZ otherwise. This machine's kernel has no Bluetooth sockets, so
// the RFCOMM paths must fail at once, with ObexErrors::TransportConnectionFailed.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "platform/obex/obex_client.h"
#include "platform/obex/obex_server.h"
#include "platform/obex/rfcomm_transport.h"
#include "platform/peer_map.h"
#include "tests/platform/obex/scripted_peer.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace platform {
namespace {

using boost::system::error_code;
using testing::Completion;
using testing::Listener;

constexpr std::uint64_t kPhone = 0x001122334455;
const BluetoothUuid kMasService = {0x00, 0x00, 0x11, 0x32, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
const BluetoothUuid kPbapService = {0x00, 0x00, 0x11, 0x2F, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

bool kernelHasBluetoothSockets() {
  const int fd = ::socket(AF_BLUETOOTH, SOCK_STREAM, 3 /* BTPROTO_RFCOMM */);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return false;
}

void writePeerMap(const std::string& text) {
  const std::string path = veltramonic::testing::processTempDir() + "/phones.map";
  std::ofstream(path) << text;
  setenv(kPeerMapVariable, path.c_str(), 1);
}

sockaddr_in localOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return address;
}

sockaddr_in remoteOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof(address);
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return address;
}

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
         a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The engine's end of the connection whose other end is `ours`: the descriptor of this process
// whose local address is our peer's and whose peer is us. Its options are what the engine set.
std::optional<int> engineEndOf(int ours) {
  const sockaddr_in local = localOf(ours);
  const sockaddr_in remote = remoteOf(ours);
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) {
    return std::nullopt;
  }
  std::optional<int> found;
  while (dirent* entry = ::readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    if (fd == ours || entry->d_name[0] == '.') {
      continue;
    }
    if (sameAddress(localOf(fd), remote) && sameAddress(remoteOf(fd), local)) {
      found = fd;
    }
  }
  ::closedir(folder);
  return found;
}

struct SocketKeepalive {
  int enabled = -1;
  int idle = -1;
  int interval = -1;
  int count = -1;
  unsigned userTimeoutMs = 0;
};

SocketKeepalive keepaliveOf(int fd) {
  SocketKeepalive options;
  socklen_t size = sizeof(int);
  ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &options.enabled, &size);
  size = sizeof(int);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &options.idle, &size);
  size = sizeof(int);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &options.interval, &size);
  size = sizeof(int);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &options.count, &size);
  size = sizeof(unsigned);
  ::getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &options.userTimeoutMs, &size);
  return options;
}

// Idle, interval and count chosen apart from each other and from the defaults, so that a
// value set on the wrong option or not at all shows.
ObexSettings settingsWithKeepalive() {
  ObexSettings settings;
  settings.keepalive.idle = std::chrono::seconds(7);
  settings.keepalive.interval = std::chrono::seconds(3);
  settings.keepalive.count = 2;
  return settings;
}

void expectConfiguredKeepalive(int engineEnd, const char* link) {
  SCOPED_TRACE(link);
  const SocketKeepalive options = keepaliveOf(engineEnd);
  EXPECT_NE(options.enabled, 0);
  EXPECT_EQ(options.idle, 7);
  EXPECT_EQ(options.interval, 3);
  EXPECT_EQ(options.count, 2);
  EXPECT_EQ(options.userTimeoutMs, 13000u);
  int noDelay = 0;
  socklen_t size = sizeof(noDelay);
  ::getsockopt(engineEnd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size);
  EXPECT_NE(noDelay, 0);
}

// Starts a connect of `client` to `phone` and returns the phone's end once it has read the
// CONNECT: the engine sends that once its stream is set up, so the options are set by then.
// A descriptor the library opened must not reach a program the host starts: an inherited
// listener would keep the port taken after the library let go of it.
void expectClosedOnExec(int fd, const char* what) {
  const int flags = ::fcntl(fd, F_GETFD);
  EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC) != 0) << what << " (descriptor " << fd << ")";
}

// The descriptor of this process listening on the loopback port.
std::optional<int> listenerOn(uint16_t port) {
  DIR* folder = ::opendir("/proc/self/fd");
  std::optional<int> found;
  while (folder != nullptr && !found) {
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      break;
    }
    const int fd = std::atoi(entry->d_name);
    int listening = 0;
    socklen_t size = sizeof(listening);
    if (entry->d_name[0] != '.' && ntohs(localOf(fd).sin_port) == port &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening) {
      found = fd;
    }
  }
  if (folder != nullptr) {
    ::closedir(folder);
  }
  return found;
}

std::unique_ptr<testing::ScriptedPeer> connectedPhoneEnd(ObexClient& client, Listener& phone,
                                                         Completion<ObexRequestResult>& connected) {
  client.connect({}, kMasService, connected.handler());
  const int accepted = phone.accept();
  if (accepted < 0) {
    ADD_FAILURE() << "the client never connected";
    return nullptr;
  }
  auto phoneEnd = std::make_unique<testing::ScriptedPeer>(accepted);
  EXPECT_EQ(phoneEnd->readRequest().code, 0x80);
  return phoneEnd;
}

// The engine's end of the link whose phone end is `phoneEnd`.
std::optional<int> clientEndOf(const std::unique_ptr<testing::ScriptedPeer>& phoneEnd) {
  return phoneEnd ? engineEndOf(phoneEnd->fd()) : std::nullopt;
}

error_code connectError(ObexClient& client, const BluetoothUuid& service) {
  Completion<ObexRequestResult> connected;
  client.connect({}, service, connected.handler());
  const ObexRequestResult answer = connected.get();
  EXPECT_FALSE(client.isConnected());
  return answer.error;
}

TEST(ObexTransports, TcpEndpointThatRefusesFailsTheConnect) {
  Listener closed;
  const unsigned short port = closed.port();
  closed.close();
  std::unique_ptr<ObexClient> client = ObexClient::forTcp(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), {});
  EXPECT_EQ(connectError(*client, kMasService),
            ObexErrors::code(ObexErrors::TransportConnectionFailed));
}

TEST(ObexTransports, RfcommFailsCleanlyWithoutBluetoothSockets) {
  if (kernelHasBluetoothSockets()) {
    GTEST_SKIP() << "this kernel has Bluetooth sockets";
  }
  set_log_level(kLogError);
  unsetenv(kPeerMapVariable);
  const error_code failed = ObexErrors::code(ObexErrors::TransportConnectionFailed);

  // A phone without a peer map entry: SDP, then RFCOMM.
  std::unique_ptr<ObexClient> byAddress = ObexClient::forPeer(kPhone, {});
  Completion<error_code> event;
  byAddress->setDisconnectionHandler(event.handler());
  EXPECT_EQ(connectError(*byAddress, kMasService), failed);
  // A known channel.
  std::unique_ptr<ObexClient> byChannel =
      ObexClient::forConnector(makeRfcommConnector(kPhone, 4), {});
  EXPECT_EQ(connectError(*byChannel, kMasService), failed);
  // A failed connect is not a lost link.
  EXPECT_FALSE(event.ready());

  // Nor can an RFCOMM service be published.
  EXPECT_FALSE(ObexServer::forPeer(kPhone, {})->publish(0x1133, {}, {}));
  EXPECT_FALSE(ObexServer::forListener(makeRfcommListener(0), {})->publish(0x1133, {}, {}));

  // Each failure says why in the log.
  const std::string log = veltramonic::testing::libraryLog();
  EXPECT_NE(log.find("SDP connection to 00:11:22:33:44:55 failed"), std::string::npos) << log;
  EXPECT_NE(log.find("no RFCOMM socket for rfcomm 00:11:22:33:44:55 channel 4"), std::string::npos)
      << log;
  EXPECT_NE(log.find("listening on rfcomm channel (any) failed"), std::string::npos) << log;
}

TEST(ObexTransports, PeerMapSendsEachServiceWhereItSays) {
  Listener phoneMap;
  writePeerMap("00:11:22:33:44:55 map=127.0.0.1:" + std::to_string(phoneMap.port()) +
               " mns=127.0.0.1:0\n");

  // The MAP access service goes to its TCP endpoint: the phone there reads our CONNECT.
  std::unique_ptr<ObexClient> client = ObexClient::forPeer(kPhone, {});
  Completion<ObexRequestResult> connected;
  client->connect({}, kMasService, connected.handler());
  const int accepted = phoneMap.accept();
  ASSERT_GE(accepted, 0);
  testing::ScriptedPeer phone(accepted);
  EXPECT_EQ(phone.readRequest().code, 0x80);
  phone.close();
  EXPECT_EQ(connected.get().error, ObexErrors::code(ObexErrors::TransportDisconnected));

  // PBAP has no endpoint in the entry: BlueZ, which this machine lacks.
  if (!kernelHasBluetoothSockets()) {
    EXPECT_EQ(connectError(*ObexClient::forPeer(kPhone, {}), kPbapService),
              ObexErrors::code(ObexErrors::TransportConnectionFailed));
  }

  // The PC's notification server listens where mns= says, on a port of its choosing.
  std::unique_ptr<ObexServer> server = ObexServer::forPeer(kPhone, {});
  ASSERT_TRUE(server->publish(0x1133, {}, {}));
  ASSERT_TRUE(server->localEndpoint().has_value());
  EXPECT_EQ(server->localEndpoint()->address(), boost::asio::ip::make_address("127.0.0.1"));
  EXPECT_NE(server->localEndpoint()->port(), 0);
}

TEST(ObexTransports, MalformedPeerMapFailsConnectAndPublish) {
  // A configuration error, not a malformed packet; the publish that cannot use the map says so.
  set_log_level(kLogError);
  writePeerMap("00:11:22:33:44:55 map=127.0.0.1\n");
  EXPECT_EQ(connectError(*ObexClient::forPeer(kPhone, {}), kMasService),
            ConfigurationErrors::code(ConfigurationErrors::FileMalformed));
  writePeerMap("00:11:22:33:44:55 mns=127.0.0.1:0 mns=127.0.0.1:0\n");
  EXPECT_FALSE(ObexServer::forPeer(kPhone, {})->publish(0x1133, {}, {}));
  const std::string log = veltramonic::testing::libraryLog();
  EXPECT_NE(log.find("configuration error: " + veltramonic::testing::processTempDir() +
                     "/phones.map line 1: 'mns' given twice"),
            std::string::npos)
      << log;
}

TEST(ObexTransports, EveryTcpLinkCarriesTheConfiguredKeepaliveAndIsClosedOnExec) {
  // A client made for a TCP endpoint.
  Listener phone;
  std::unique_ptr<ObexClient> client =
      ObexClient::forTcp(phone.endpoint(), settingsWithKeepalive());
  Completion<ObexRequestResult> connected;
  const auto phoneEnd = connectedPhoneEnd(*client, phone, connected);
  std::optional<int> clientEnd = clientEndOf(phoneEnd);
  ASSERT_TRUE(clientEnd.has_value());
  expectConfiguredKeepalive(*clientEnd, "client for a TCP endpoint");
  expectClosedOnExec(*clientEnd, "client for a TCP endpoint");

  // A client made from an address, whose peer map names a TCP endpoint.
  writePeerMap("00:11:22:33:44:55 map=127.0.0.1:" + std::to_string(phone.port()) + "\n");
  std::unique_ptr<ObexClient> byAddress = ObexClient::forPeer(kPhone, settingsWithKeepalive());
  Completion<ObexRequestResult> connectedByAddress;
  const auto phoneEndByAddress = connectedPhoneEnd(*byAddress, phone, connectedByAddress);
  clientEnd = clientEndOf(phoneEndByAddress);
  ASSERT_TRUE(clientEnd.has_value());
  expectConfiguredKeepalive(*clientEnd, "client for an address");
  expectClosedOnExec(*clientEnd, "client for an address");

  // A server's accepted link.
  std::unique_ptr<ObexServer> server =
      ObexServer::forTcp({boost::asio::ip::address_v4::loopback(), 0}, settingsWithKeepalive());
  ASSERT_TRUE(server->publish(0x1133, {}, {}));
  const std::optional<int> listening = listenerOn(server->localEndpoint()->port());
  ASSERT_TRUE(listening.has_value());
  expectClosedOnExec(*listening, "server's listener");
  const int phoneSide = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(server->localEndpoint()->port());
  ASSERT_EQ(::connect(phoneSide, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  testing::ScriptedPeer serverPhone(phoneSide);
  // The accepting end takes its options right after accept, on the same thread: a server
  // session exists once they are set, and the first CONNECT is answered after that.
  ObexPacket connect;
  connect.code = 0x80;
  connect.connect = ObexConnectFields{};
  serverPhone.write(connect);
  EXPECT_FALSE(serverPhone.readPacket().empty());
  const std::optional<int> serverEnd = engineEndOf(phoneSide);
  ASSERT_TRUE(serverEnd.has_value());
  expectConfiguredKeepalive(*serverEnd, "server's accepted link");
  expectClosedOnExec(*serverEnd, "server's accepted link");
}

TEST(ObexTransports, KeepaliveCanBeTurnedOff) {
  Listener phone;
  ObexSettings settings;
  settings.keepalive.enabled = false;
  std::unique_ptr<ObexClient> client = ObexClient::forTcp(phone.endpoint(), settings);
  Completion<ObexRequestResult> connected;
  const auto phoneEnd = connectedPhoneEnd(*client, phone, connected);
  const std::optional<int> clientEnd = clientEndOf(phoneEnd);
  ASSERT_TRUE(clientEnd.has_value());
  EXPECT_EQ(keepaliveOf(*clientEnd).enabled, 0);
}

// Sets the loopback interface of this thread's network namespace up or down.
bool setLoopback(bool up) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags =
        static_cast<short>(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
    ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return ok;
}

TEST(ObexTransports, IdleLinkToAVanishedPeerEndsWithinTheKeepaliveTime) {
  // A network namespace of the test's own, whose loopback it can take down: the phone's
  // packets are then dropped without anyone closing anything, as when a phone goes out of
  // range. The engine's thread, made afterwards, lives in it too.
  if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    GTEST_SKIP() << "no network namespace of our own here: " << std::strerror(errno);
  }
  ASSERT_TRUE(setLoopback(true));
  Listener phone;
  ObexSettings settings;
  settings.keepalive.idle = std::chrono::seconds(1);
  settings.keepalive.interval = std::chrono::seconds(1);
  settings.keepalive.count = 2;
  // Far beyond the keepalive time: the link is idle, nothing else may end it.
  settings.inactivityTimeout = std::chrono::seconds(600);
  std::unique_ptr<ObexClient> client = ObexClient::forTcp(phone.endpoint(), settings);
  Completion<error_code> lost;
  client->setDisconnectionHandler(lost.handler());
  Completion<ObexRequestResult> connected;
  const auto phoneEnd = connectedPhoneEnd(*client, phone, connected);
  ASSERT_TRUE(phoneEnd);
  ObexPacket answer = testing::response(0xA0);
  answer.connect = ObexConnectFields{};
  phoneEnd->write(answer);
  ASSERT_TRUE(connected.get().succeeded());

  const auto vanished = std::chrono::steady_clock::now();
  ASSERT_TRUE(setLoopback(false));
  EXPECT_EQ(lost.get(), boost::asio::error::timed_out);
  const auto noticedAfter = std::chrono::steady_clock::now() - vanished;
  // idle + interval * count = 3 s; the kernel's timers are coarse, so allow some slack.
  EXPECT_GE(noticedAfter, std::chrono::seconds(2));
  EXPECT_LE(noticedAfter, std::chrono::seconds(10));
  EXPECT_FALSE(client->isConnected());
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
