#pragma once

// OBEX over RFCOMM through BlueZ sockets (AF_BLUETOOTH, BTPROTO_RFCOMM). On a system whose
// kernel has no Bluetooth sockets, connecting and listening fail at once with
// ObexErrors::TransportConnectionFailed and a log line that says why.

#include <cstdint>
#include <memory>

#include "platform/bluetooth/bluetooth_uuid.h"
#include "platform/obex/obex_transport.h"

namespace veltramonic {
namespace platform {

// Connects to a known channel of the phone.
std::unique_ptr<ObexConnector> makeRfcommConnector(std::uint64_t address, std::uint8_t channel);

// Looks the service's channel up in the phone's SDP records first (the channel a phone gives a
// profile is not fixed).
std::unique_ptr<ObexConnector> makeRfcommServiceConnector(std::uint64_t address,
                                                          const BluetoothUuid& serviceUuid);

// Listens on a channel of any local adapter; channel 0 lets the kernel pick a free one.
std::unique_ptr<ObexListener> makeRfcommListener(std::uint8_t channel);

}  // namespace platform
}  // namespace veltramonic
