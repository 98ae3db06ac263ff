#pragma once

// BlueZ's kernel sockets (AF_BLUETOOTH) as Boost.Asio generic sockets: RFCOMM for OBEX, L2CAP
// for the HID link. On a kernel without Bluetooth, opening such a socket fails with an error
// the caller reports; nothing here needs an adapter.

#include <bluetooth/bluetooth.h>

#include <boost/asio/generic/seq_packet_protocol.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <cstdint>

namespace veltramonic {
namespace platform {

// BlueZ keeps an address least significant byte first.
bdaddr_t toBdaddr(std::uint64_t address);
std::uint64_t fromBdaddr(const bdaddr_t& address);

// RFCOMM is a byte stream; L2CAP keeps each message whole (HID reports).
boost::asio::generic::stream_protocol rfcommProtocol();
boost::asio::generic::seq_packet_protocol l2capProtocol();

// Where to connect or bind; address 0 binds to any local adapter, channel or PSM 0 lets the
// kernel pick a free one.
boost::asio::generic::stream_protocol::endpoint rfcommEndpoint(std::uint64_t address,
                                                               std::uint8_t channel);
boost::asio::generic::seq_packet_protocol::endpoint l2capEndpoint(std::uint64_t address,
                                                                  std::uint16_t psm);

// The channel or PSM a socket is bound to (the kernel's pick after binding 0); 0 when it cannot
// be read.
std::uint8_t boundRfcommChannel(int socket);
std::uint16_t boundL2capPsm(int socket);

}  // namespace platform
}  // namespace veltramonic
