// Which transport a phone's services take, and how each fails: TCP for the endpoints of the
// peer map, RFCOMM through BlueZ otherwise. This machine's kernel has no Bluetooth sockets, so
// the RFCOMM paths must fail at once, with ObexErrors::TransportConnectionFailed.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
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

constexpr std::uint64_t kPhone = 0x001122334455;
const BluetoothUuid kMasService = {0x00, 0x00, 0x11, 0x32, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
const BluetoothUuid kPbapService = {0x00, 0x00, 0x11, 0x2F, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// A loopback listener of the test's own, standing in for a phone's service.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t size = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(); }

  unsigned short port() const { return port_; }
  // The next connection, or -1 when none comes within the bound.
  int accept() {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(testing::kWaitBound.count() * 1000)) != 1) {
      return -1;
    }
    return ::accept(fd_, nullptr, nullptr);
  }
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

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
  const std::string log =
      veltramonic::testing::readFile(veltramonic::testing::processTempDir() + "/tarnwell.uwp.log");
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
  const std::string log =
      veltramonic::testing::readFile(veltramonic::testing::processTempDir() + "/tarnwell.uwp.log");
  EXPECT_NE(log.find("configuration error: " + veltramonic::testing::processTempDir() +
                     "/phones.map line 1: 'mns' given twice"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
