/*
 * These tests run `UwpObexServer` over a TCP listener on loopback instead of a Bluetooth channel.
 * A plain socket stands in for the phone and is driven by `ScriptedPeer`.
 * `registerServiceWithPort` must succeed before the listener has a local endpoint to connect to. A
 * CONNECT with the service's target raises `onClientConnected`. A final PUT is answered with
 * Success, and its Type and body bytes are passed to `onRequest`. `deleteService` removes the
 * listener again.
 */
#include "core/bt/obex/uwp_obex_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>

#include "core/bt/obex/obex_constants.h"
#include "platform/obex/obex_server.h"
#include "tests/platform/obex/scripted_peer.h"

namespace veltramonic {
namespace uwp_osal {
namespace {

using platform::ObexPacket;
using platform::ObexWireHeader;
using platform::testing::Bytes;
using platform::testing::ScriptedPeer;
namespace obex = platform::obex;

// Port 0 lets the system pick a free port, which is read back later through `localEndpoint()`.
std::unique_ptr<UwpObexServer> loopbackServer() {
  return std::make_unique<UwpObexServer>(platform::ObexServer::forTcp(
      {boost::asio::ip::address_v4::loopback(), 0}, platform::ObexSettings{}));
}

// A phone's end, connected to the published service.
int connectTo(const boost::asio::ip::tcp::endpoint& endpoint) {
  // The address is always loopback. Only the port is taken from the endpoint.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  return fd;
}

// Builds a request packet with the code and headers. Connect fields are added by the caller where
// needed.
ObexPacket request(uint8_t code, platform::ObexWireHeaderList headers) {
  ObexPacket packet;
  packet.code = code;
  packet.headers = std::move(headers);
  return packet;
}

// Over TCP the server reports no separate start, no service record and channel 0. Those checks
// come before any registration.
TEST(UwpObexServer, DeliversEachRequestsTypeAndBody) {
  auto server = loopbackServer();
  EXPECT_FALSE(server->start());
  EXPECT_FALSE(server->needsServiceRecord());
  EXPECT_EQ(server->getServerChannel(), 0u);
  // The UUID set here is the notification target, which the phone's CONNECT below names in its
  // Target header.
  server->setServiceUuid(kMapMessageNotificationTarget);

  std::promise<void> connected;
  std::promise<std::pair<Bytes, Bytes>> delivered;
  server->onClientConnected.connect([&] { connected.set_value(); });
  // `set_value` on a promise can only run once, so this test sends exactly one PUT.
  server->onRequest.connect([&](ObexBytes type, ObexBytes body) {
    delivered.set_value({*type, *body});
  });
  // Registration opens the listener. Without it there is no endpoint to connect to.
  ASSERT_TRUE(server->registerServiceWithPort({}, 0x1133));
  const auto endpoint = server->engine().localEndpoint();
  ASSERT_TRUE(endpoint);

  ScriptedPeer phone(connectTo(*endpoint));
  const auto target = kMapMessageNotificationTarget.toWire();
  ObexPacket connect =
      request(obex::kOpConnect,
              {ObexWireHeader::fromBytes(obex::kHdrTarget, Bytes(target.begin(), target.end()))});
  // Connect fields are needed for the packet to encode as a CONNECT request.
  connect.connect = platform::ObexConnectFields{};
  phone.write(connect);
  const Bytes answer = phone.readPacket();
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer[0], obex::kRspSuccess | obex::kFinalBit);
  ASSERT_EQ(connected.get_future().wait_for(platform::testing::kWaitBound),
            std::future_status::ready);

  // The Type value keeps its trailing NUL, and `onRequest` delivers it as received.
  const std::string type = "x-bt/MAP-event-report";
  Bytes typeValue(type.begin(), type.end());
  typeValue.push_back(0);
  const Bytes report = {'<', 'M', 'A', 'P', '-', 'e', 'v', 'e', 'n', 't', '/', '>'};
  phone.write(request(obex::kOpPut | obex::kFinalBit,
                      {ObexWireHeader::fromBytes(obex::kHdrType, typeValue),
                       ObexWireHeader::fromBytes(obex::kHdrEndOfBody, report)}));
  // The first byte of the reply packet is the response code.
  const Bytes put = phone.readPacket();
  ASSERT_FALSE(put.empty());
  EXPECT_EQ(put[0], obex::kRspSuccess | obex::kFinalBit);
  auto request = delivered.get_future();
  ASSERT_EQ(request.wait_for(platform::testing::kWaitBound), std::future_status::ready);
  const auto [deliveredType, deliveredBody] = request.get();
  EXPECT_EQ(deliveredType, typeValue);
  EXPECT_EQ(deliveredBody, report);

  // After `deleteService` there is no listening endpoint left.
  server->deleteService();
  EXPECT_FALSE(server->engine().localEndpoint());
}

// A raw record of 71 bytes is refused with a runtime_error whose message text is checked exactly.
TEST(UwpObexServer, HandBuiltRecordsAreNotSupported) {
  auto server = loopbackServer();
  const uint8_t record[71] = {};
  try {
    server->registerServiceRecord(record, sizeof(record));
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "not supported");
  }
}

}  // namespace
}  // namespace uwp_osal
}  // namespace veltramonic
