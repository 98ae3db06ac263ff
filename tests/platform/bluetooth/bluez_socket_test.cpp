// BlueZ socket addresses are built without a Bluetooth kernel: their bytes are checked here, so
// a connect to a real phone reaches the address and channel it was given.

#include "platform/bluetooth/bluez_socket.h"

#include <bluetooth/l2cap.h>
#include <bluetooth/rfcomm.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace veltramonic {
namespace platform {
namespace {

constexpr std::uint64_t kPhone = 0x001122334455;

TEST(BluezSocket, BdaddrIsLeastSignificantByteFirst) {
  const bdaddr_t address = toBdaddr(0xFF0011223344A5);
  const std::uint8_t expected[6] = {0xA5, 0x44, 0x33, 0x22, 0x11, 0x00};
  EXPECT_EQ(std::memcmp(address.b, expected, sizeof(expected)), 0);
  EXPECT_EQ(fromBdaddr(address), 0x0011223344A5u);
}

TEST(BluezSocket, RfcommEndpointCarriesAddressAndChannel) {
  const auto endpoint = rfcommEndpoint(kPhone, 17);
  EXPECT_EQ(endpoint.protocol().family(), AF_BLUETOOTH);
  EXPECT_EQ(endpoint.protocol().protocol(), BTPROTO_RFCOMM);
  EXPECT_EQ(endpoint.protocol().type(), SOCK_STREAM);
  ASSERT_EQ(endpoint.size(), sizeof(sockaddr_rc));
  sockaddr_rc address;
  std::memcpy(&address, endpoint.data(), sizeof(address));
  EXPECT_EQ(address.rc_family, AF_BLUETOOTH);
  EXPECT_EQ(fromBdaddr(address.rc_bdaddr), kPhone);
  EXPECT_EQ(address.rc_channel, 17);
}

TEST(BluezSocket, L2capEndpointCarriesAddressAndPsmLittleEndian) {
  // 0x1013: two different bytes, so a PSM sent in the wrong byte order shows.
  const auto endpoint = l2capEndpoint(kPhone, 0x1013);
  EXPECT_EQ(endpoint.protocol().family(), AF_BLUETOOTH);
  EXPECT_EQ(endpoint.protocol().protocol(), BTPROTO_L2CAP);
  EXPECT_EQ(endpoint.protocol().type(), SOCK_SEQPACKET);
  ASSERT_EQ(endpoint.size(), sizeof(sockaddr_l2));
  sockaddr_l2 address;
  std::memcpy(&address, endpoint.data(), sizeof(address));
  EXPECT_EQ(address.l2_family, AF_BLUETOOTH);
  EXPECT_EQ(fromBdaddr(address.l2_bdaddr), kPhone);
  const auto* psm = reinterpret_cast<const std::uint8_t*>(&address.l2_psm);
  EXPECT_EQ(psm[0], 0x13);
  EXPECT_EQ(psm[1], 0x10);
}

TEST(BluezSocket, BoundChannelOfAnotherKindOfSocketIsZero) {
  // A bound TCP socket has a port where an RFCOMM socket has its channel: it must not be read
  // as one.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
  EXPECT_EQ(boundRfcommChannel(socket), 0);
  EXPECT_EQ(boundL2capPsm(socket), 0);
  ::close(socket);
  EXPECT_EQ(boundRfcommChannel(-1), 0);
}

}  // namespace
}  // namespace platform
}  // namespace veltramonic
