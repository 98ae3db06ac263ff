#pragma once

// One OBEX link: a connected stream cut into packets. A wait for incoming bytes is always
// pending, so a peer that hangs up is noticed even between requests; writes go out one at a
// time in order; and while the owner awaits the peer (or a write is stuck) an inactivity
// deadline runs that every packet read and every write completed pushes back. A large body
// arriving packet by packet therefore never times out, while a silent peer does.
//
// Per packet the link costs one write, one wait and one read that takes the packet in the usual
// case (plus asio's speculative read, see waitReadable): it reads whatever has arrived into its
// buffer, and writes straight away, going asynchronous only for what the socket does not take
// at once.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/obex/obex_packet.h"
#include "platform/obex/obex_packet_reader.h"
#include "platform/obex/obex_settings.h"
#include "platform/obex/obex_transport.h"

namespace veltramonic {
namespace platform {

class ObexLink : public std::enable_shared_from_this<ObexLink> {
 public:
  // A whole packet: `size` is its length field. Valid only during the call.
  using PacketHandler = std::function<void(const std::uint8_t* data, std::size_t size)>;
  // The link ended by itself: ObexErrors::TransportDisconnected (the peer went away),
  // boost::asio::error::timed_out, or ObexErrors::ParseFailure (a length field that cannot be
  // framed). Not called after close().
  using CloseHandler = std::function<void(boost::system::error_code)>;

  // `maxIncomingPacket` is the largest packet we told the peer we accept. `clock`, when given,
  // is what the inactivity deadline is measured on (ObexSettings::clock).
  ObexLink(ObexStream stream, std::size_t maxIncomingPacket,
           std::chrono::steady_clock::duration inactivityTimeout, ObexClockSource clock = {});

  void start(PacketHandler onPacket, CloseHandler onClose);
  void send(ObexOutgoingPacket packet);
  // While set, silence from the peer counts against the deadline. The link is the one place
  // that knows whether an answer is due; its owner asks it.
  void setAwaiting(bool awaiting);
  bool awaiting() const { return awaiting_; }
  // Ends the link without calling the close handler; pending writes are dropped.
  void close();
  bool isOpen() const { return open_; }

 private:
  void waitReadable();
  // A read or write completed: false when the link is closed, or was just failed for `error`;
  // otherwise the peer made progress.
  bool progressed(const boost::system::error_code& error);
  void onRead(const boost::system::error_code& error, std::size_t got);
  // Hands every whole packet in the buffer on; false when the link ended meanwhile.
  bool deliverBuffered();
  // Writes the front packet from byte `skip` on: at once as far as the socket takes it, the
  // rest asynchronously.
  void writeFront(std::size_t skip);
  void onWritten(const boost::system::error_code& error);
  std::chrono::steady_clock::time_point now() const;
  void touch();
  void armTimer();
  void updateDeadline(bool wasTimed);
  void onTimer(const boost::system::error_code& error);
  bool timed() const { return awaiting_ || writing_; }
  void fail(boost::system::error_code error);

  // How often a deadline on an injected clock is looked at.
  static constexpr std::chrono::milliseconds kInjectedClockRecheck{5};

  ObexStream stream_;
  const ObexClockSource clock_;
  boost::asio::steady_timer timer_;
  const std::chrono::steady_clock::duration timeout_;
  ObexPacketReader reader_;
  std::deque<ObexOutgoingPacket> writeQueue_;
  PacketHandler onPacket_;
  CloseHandler onClose_;
  std::chrono::steady_clock::time_point deadline_;
  bool open_ = true;
  bool awaiting_ = false;
  bool writing_ = false;
  bool timerArmed_ = false;
};

}  // namespace platform
}  // namespace veltramonic
