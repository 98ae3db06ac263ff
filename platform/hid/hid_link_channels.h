#pragma once

// The sockets a HID link runs over, and the connectors that open them. Two shapes:
// - a byte stream carrying both channels in frames (TCP to the emulated phone, see
//   hid_link_wire.h), which needs the setup exchange because TCP has no SDP;
// - two packet sockets, control and interrupt, each message one packet: BlueZ L2CAP (PSM 0x11
//   and 0x13), or two connected descriptors handed over by whoever accepted them (BlueZ's
//   profile manager; a socketpair in tests).
// Everything here runs on the link's io_context and calls back on its thread; a pending
// operation holds its channels alive.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/hid/hid_link_wire.h"

namespace veltramonic {
namespace platform {

class HidChannels : public std::enable_shared_from_this<HidChannels> {
 public:
  using WriteHandler = std::function<void(boost::system::error_code)>;
  using MessageHandler = std::function<void(HidChannel, std::vector<std::uint8_t>)>;
  using ClosedHandler = std::function<void(boost::system::error_code)>;

  virtual ~HidChannels() = default;
  // Whether the link must send the setup and wait for the phone's HANDSHAKE before use.
  virtual bool needsSetup() const = 0;
  // How many messages one asyncWrite may carry (a stream writes them in one go).
  virtual std::size_t maxBatch() const = 0;
  // Writes the messages in order; one write at a time. The handler gets the first error.
  virtual void asyncWrite(std::vector<HidFrame> batch, WriteHandler handler) = 0;
  // Reads until the peer closes or a read fails: onMessage for each message, then onClosed
  // once (not after close()).
  virtual void startReading(MessageHandler onMessage, ClosedHandler onClosed) = 0;
  // Shuts both directions and closes; pending handlers get operation_aborted.
  virtual void close() = 0;
  virtual std::string describe() const = 0;
};

class HidLinkConnector {
 public:
  using Handler = std::function<void(boost::system::error_code, std::shared_ptr<HidChannels>)>;

  virtual ~HidLinkConnector() = default;
  // Opens the channels; `handler` once, always asynchronously, with the channels or
  // ServiceErrors::ConnectionFailure (operation_aborted after cancel()).
  virtual void asyncConnect(boost::asio::io_context& context, Handler handler) = 0;
  virtual void cancel() = 0;
  // For log lines: "tcp 127.0.0.1:5003", "l2cap 00:11:22:33:44:55".
  virtual std::string describe() const = 0;
};

constexpr std::uint16_t kHidControlPsm = 0x11;
constexpr std::uint16_t kHidInterruptPsm = 0x13;

std::unique_ptr<HidLinkConnector> makeTcpHidConnector(
    const boost::asio::ip::tcp::endpoint& endpoint, int sendBufferBytes = 0);
// BlueZ L2CAP to the phone's HID host. Where the kernel has no Bluetooth sockets it fails at
// once with ServiceErrors::ConnectionFailure and a log line saying so.
std::unique_ptr<HidLinkConnector> makeL2capHidConnector(std::uint64_t address);
// Two connected packet sockets (SOCK_SEQPACKET: L2CAP, or AF_UNIX in tests), owned from the
// call on; they can be connected once.
std::unique_ptr<HidLinkConnector> makeAdoptingHidConnector(int controlDescriptor,
                                                           int interruptDescriptor);
// The peer map's hid= endpoint of the phone when it has one; else the channels the phone opened
// to the PC when the registered HidChannelSource holds them (waiting at most `pairBound` for the
// second of the two); else BlueZ L2CAP. A peer map that cannot be read gives a connector that
// fails with ServiceErrors::ConnectionFailure.
std::unique_ptr<HidLinkConnector> makeHidConnector(
    std::uint64_t address, int sendBufferBytes = 0,
    std::chrono::milliseconds pairBound = std::chrono::milliseconds(2000));

}  // namespace platform
}  // namespace veltramonic
