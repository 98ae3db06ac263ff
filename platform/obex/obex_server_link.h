#pragma once

// A phone's link to the OBEX server, read as input nobody vouches for. Like ObexLink it cuts
// the stream into packets and writes answers in order, but every wait on the peer is bounded,
// not only those inside a request:
// - idle: the peer must send a whole packet within the idle timeout the session sets (counted
//   from the last packet, or from a fixed moment, as before CONNECT);
// - packet: once a packet's first byte is in, the rest must follow within the packet timeout,
//   however slowly the bytes trickle in;
// - answers: a queued answer the peer does not take within the write timeout ends the link,
//   and while the answers queued reach the queue bound nothing more is read from the peer, so
//   a peer that sends and never reads cannot grow the server's memory.

#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/obex/obex_packet_reader.h"
#include "platform/obex/obex_server_stats.h"
#include "platform/obex/obex_settings.h"
#include "platform/obex/obex_transport.h"

namespace veltramonic {
namespace platform {

class ObexServerLink : public std::enable_shared_from_this<ObexServerLink> {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    // The largest packet we told the peer we accept.
    std::size_t maxIncomingPacket = 0xFFFF;
    Clock::duration packetTimeout = std::chrono::seconds(10);
    Clock::duration writeTimeout = std::chrono::seconds(30);
    std::size_t maxQueuedBytes = 16 * 1024;
  };

  // A whole packet: `size` is its length field. Valid only during the call.
  using PacketHandler = std::function<void(const std::uint8_t* data, std::size_t size)>;
  // The link ended by itself: ObexErrors::TransportDisconnected (the peer went away),
  // boost::asio::error::timed_out (a limit above ran out), or ObexErrors::ParseFailure (a
  // length field that cannot be framed). Not called after close().
  using CloseHandler = std::function<void(boost::system::error_code)>;

  // `firstIdleTimeout` is a fixed deadline counted from now (see setIdleTimeout). `counters` are
  // the server's; the link counts its queued answers there. `clock`, when given, is what every
  // deadline is measured on (ObexSettings::clock).
  ObexServerLink(ObexStream stream, const Limits& limits, Clock::duration firstIdleTimeout,
                 std::shared_ptr<ObexServerCounters> counters, ObexClockSource clock = {});
  ~ObexServerLink();

  void start(PacketHandler onPacket, CloseHandler onClose);
  void send(std::vector<std::uint8_t> packet);
  // From now on the peer may stay without sending a whole packet for `timeout`: counted again
  // from each packet when `packetsRestartIt`, else a fixed deadline that packets do not move.
  void setIdleTimeout(Clock::duration timeout, bool packetsRestartIt);
  // Ends the link without calling the close handler; queued answers are dropped.
  void close();

 private:
  void readSome();
  void onRead(const boost::system::error_code& error, std::size_t size);
  void deliverBuffered();
  void writeNext();
  void onWritten(const boost::system::error_code& error);
  bool readingPaused() const { return queued_ != 0 && queued_ >= limits_.maxQueuedBytes; }
  Clock::time_point now() const;
  Clock::time_point deadline() const;
  void updateTimer();
  void onTimer(const boost::system::error_code& error);
  void fail(boost::system::error_code error);

  // How often a deadline on an injected clock is looked at.
  static constexpr std::chrono::milliseconds kInjectedClockRecheck{5};

  ObexStream stream_;
  const ObexClockSource clock_;
  boost::asio::steady_timer timer_;
  const Limits limits_;
  const std::shared_ptr<ObexServerCounters> counters_;
  Clock::duration idleTimeout_;
  bool packetsRestartIdle_ = false;
  // Received bytes not handed on yet: at most one partial packet, or whole packets held back
  // while the peer is not reading its answers.
  ObexPacketReader reader_;
  std::deque<std::vector<std::uint8_t>> writeQueue_;
  std::size_t queued_ = 0;
  PacketHandler onPacket_;
  CloseHandler onClose_;
  Clock::time_point idleSince_;
  std::optional<Clock::time_point> partialSince_;
  Clock::time_point writeSince_;
  // The deadline the timer waits for; on an injected clock, any time point while a look at it is
  // pending.
  std::optional<Clock::time_point> armedFor_;
  bool open_ = true;
  bool reading_ = false;
  bool writing_ = false;
};

}  // namespace platform
}  // namespace veltramonic
