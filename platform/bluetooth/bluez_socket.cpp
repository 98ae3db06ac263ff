/*
 * Builds AF_BLUETOOTH socket addresses as Boost.Asio generic endpoints and reads back what a
 * socket is bound to. Addresses travel as 64-bit values; bluetoothAddressBytes turns them into
 * bytes, which are reversed into bdaddr_t order, and fromBdaddr reverses them back. L2CAP PSMs
 * pass through htobs and btohs, while RFCOMM channels are single bytes.
 */
#include "platform/bluetooth/bluez_socket.h"

#include <bluetooth/l2cap.h>
#include <bluetooth/rfcomm.h>
#include <sys/socket.h>

#include "platform/bluetooth/bluetooth_address.h"

namespace veltramonic {
namespace platform {

using boost::asio::generic::seq_packet_protocol;
using boost::asio::generic::stream_protocol;

namespace {

// The address a Bluetooth socket is bound to; false for a socket of another family.
template <class SocketAddress>
bool readBoundAddress(int socket, SocketAddress& bound) {
  // The size is that of the family-specific structure. The family check turns a socket of another
  // family into a plain false, even when getsockname succeeds.
  socklen_t size = sizeof(bound);
  return ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &size) == 0 &&
         reinterpret_cast<const sockaddr*>(&bound)->sa_family == AF_BLUETOOTH;
}

}  // namespace

bdaddr_t toBdaddr(std::uint64_t address) {
  const BluetoothAddressBytes bytes = bluetoothAddressBytes(address);
  bdaddr_t result;
  for (std::size_t i = 0; i < kBluetoothAddressSize; ++i) {
    // Reverses the byte order: with six bytes, bytes[0] lands in b[5] and bytes[5] in b[0].
    result.b[i] = bytes[kBluetoothAddressSize - 1 - i];
  }
  return result;
}

std::uint64_t fromBdaddr(const bdaddr_t& address) {
  BluetoothAddressBytes bytes{};
  for (std::size_t i = 0; i < kBluetoothAddressSize; ++i) {
    bytes[i] = address.b[kBluetoothAddressSize - 1 - i];
  }
  return bluetoothAddressValue(bytes);
}

stream_protocol rfcommProtocol() {
  return stream_protocol(AF_BLUETOOTH, BTPROTO_RFCOMM);
}

seq_packet_protocol l2capProtocol() {
  return seq_packet_protocol(AF_BLUETOOTH, BTPROTO_L2CAP);
}

stream_protocol::endpoint rfcommEndpoint(std::uint64_t address, std::uint8_t channel) {
  sockaddr_rc socketAddress{};
  socketAddress.rc_family = AF_BLUETOOTH;
  socketAddress.rc_bdaddr = toBdaddr(address);
  socketAddress.rc_channel = channel;
  return stream_protocol::endpoint(&socketAddress, sizeof(socketAddress), BTPROTO_RFCOMM);
}

seq_packet_protocol::endpoint l2capEndpoint(std::uint64_t address, std::uint16_t psm) {
  sockaddr_l2 socketAddress{};
  socketAddress.l2_family = AF_BLUETOOTH;
  socketAddress.l2_bdaddr = toBdaddr(address);
  // htobs puts the PSM in Bluetooth's little-endian order, whatever the host order.
  socketAddress.l2_psm = htobs(psm);
  return seq_packet_protocol::endpoint(&socketAddress, sizeof(socketAddress), BTPROTO_L2CAP);
}

std::uint8_t boundRfcommChannel(int socket) {
  sockaddr_rc bound{};
  // 0 covers both a failed read and a socket of another family.
  return readBoundAddress(socket, bound) ? bound.rc_channel : 0;
}

std::uint16_t boundL2capPsm(int socket) {
  sockaddr_l2 bound{};
  return readBoundAddress(socket, bound) ? btohs(bound.l2_psm) : 0;
}

}  // namespace platform
}  // namespace veltramonic
