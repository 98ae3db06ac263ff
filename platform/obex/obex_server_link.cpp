#include "platform/obex/obex_server_link.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "platform/obex/obex_packet.h"
#include "platform/obex/obex_protocol.h"

namespace veltramonic {
namespace platform {

using boost::system::error_code;

namespace {

long long milliseconds(ObexServerLink::Clock::duration duration) {
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// `from + duration`, kept at the clock's end for a timeout too long to add.
ObexServerLink::Clock::time_point after(ObexServerLink::Clock::time_point from,
                                        ObexServerLink::Clock::duration duration) {
  return duration >= ObexServerLink::Clock::time_point::max() - from
             ? ObexServerLink::Clock::time_point::max()
             : from + duration;
}

}  // namespace

ObexServerLink::ObexServerLink(ObexStream stream, const Limits& limits,
                               Clock::duration firstIdleTimeout,
                               std::shared_ptr<ObexServerCounters> counters, ObexClockSource clock)
    : stream_(std::move(stream)),
      clock_(std::move(clock)),
      timer_(stream_.get_executor()),
      limits_(limits),
      counters_(std::move(counters)),
      idleTimeout_(firstIdleTimeout),
      reader_(limits.maxIncomingPacket),
      idleSince_(now()) {}

ObexServerLink::~ObexServerLink() {
  counters_->removeQueued(queued_);
}

void ObexServerLink::start(PacketHandler onPacket, CloseHandler onClose) {
  onPacket_ = std::move(onPacket);
  onClose_ = std::move(onClose);
  readSome();
  updateTimer();
}

void ObexServerLink::send(std::vector<std::uint8_t> packet) {
  if (!open_) {
    return;
  }
  queued_ += packet.size();
  counters_->addQueued(packet.size());
  writeQueue_.push_back(std::move(packet));
  if (!writing_) {
    writing_ = true;
    writeSince_ = now();
    writeNext();
  }
  updateTimer();
}

void ObexServerLink::setIdleTimeout(Clock::duration timeout, bool packetsRestartIt) {
  idleTimeout_ = timeout;
  packetsRestartIdle_ = packetsRestartIt;
  idleSince_ = now();
  updateTimer();
}

void ObexServerLink::close() {
  if (!open_) {
    return;
  }
  open_ = false;
  onPacket_ = nullptr;
  onClose_ = nullptr;
  counters_->removeQueued(queued_);
  queued_ = 0;
  writeQueue_.clear();
  hangUp(stream_);
  timer_.cancel();
}

void ObexServerLink::fail(error_code error) {
  // Taken before close() clears it; nothing once the link is closed.
  const CloseHandler onClose = std::exchange(onClose_, nullptr);
  close();
  if (onClose) {
    onClose(error);
  }
}

void ObexServerLink::readSome() {
  // A buffer holding whole packets is full only while reading is paused.
  const boost::asio::mutable_buffer space = reader_.freeSpace();
  if (!open_ || reading_ || readingPaused() || space.size() == 0) {
    return;
  }
  reading_ = true;
  stream_.async_read_some(space,
                          [self = shared_from_this()](const error_code& error, std::size_t size) {
                            self->onRead(error, size);
                          });
}

void ObexServerLink::onRead(const error_code& error, std::size_t size) {
  reading_ = false;
  if (!open_) {
    return;
  }
  if (error) {
    fail(linkError(error));
    return;
  }
  if (reader_.pending() == 0 && size > 0) {
    partialSince_ = now();
  }
  reader_.commit(size);
  counters_->addReceived(size);
  deliverBuffered();
}

void ObexServerLink::deliverBuffered() {
  // The handler may close the link, or drop the owner's last reference to it.
  std::shared_ptr<ObexServerLink> self = shared_from_this();
  bool handedOn = false;
  while (open_ && !readingPaused()) {
    const std::uint8_t* packet = nullptr;
    std::size_t length = 0;
    const ObexPacketReader::Front front = reader_.front(packet, length);
    if (front == ObexPacketReader::Front::kUnframeable) {
      fail(ObexErrors::code(ObexErrors::ParseFailure));
      return;
    }
    if (front == ObexPacketReader::Front::kIncomplete) {
      break;
    }
    if (packetsRestartIdle_) {
      idleSince_ = now();
    }
    reader_.pop(length);
    handedOn = true;
    if (onPacket_) {
      onPacket_(packet, length);
    }
  }
  if (!open_) {
    return;
  }
  if (handedOn) {
    reader_.compact();
    // What is left is the start of the next packet: its own clock starts now.
    partialSince_ = reader_.pending() > 0 ? std::optional<Clock::time_point>(now()) : std::nullopt;
  }
  readSome();
  updateTimer();
}

void ObexServerLink::writeNext() {
  // The queue entry keeps the bytes alive until the write has finished.
  boost::asio::async_write(stream_, boost::asio::buffer(writeQueue_.front()),
                           [self = shared_from_this()](const error_code& error, std::size_t) {
                             self->onWritten(error);
                           });
}

void ObexServerLink::onWritten(const error_code& error) {
  if (!open_) {
    return;
  }
  if (error) {
    fail(linkError(error));
    return;
  }
  const std::size_t size = writeQueue_.front().size();
  queued_ -= size;
  counters_->removeQueued(size);
  writeQueue_.pop_front();
  writeSince_ = now();
  if (writeQueue_.empty()) {
    writing_ = false;
  } else {
    writeNext();
  }
  // The peer took an answer: packets held back may go on now.
  deliverBuffered();
}

ObexServerLink::Clock::time_point ObexServerLink::now() const {
  return clock_ ? clock_() : Clock::now();
}

ObexServerLink::Clock::time_point ObexServerLink::deadline() const {
  Clock::time_point due = Clock::time_point::max();
  if (writing_) {
    due = after(writeSince_, limits_.writeTimeout);
  }
  if (readingPaused()) {
    return due;  // nothing is read until the peer takes its answers
  }
  const Clock::time_point idle = after(idleSince_, idleTimeout_);
  if (partialSince_) {
    // A peer in the middle of a packet is not idle, unless the idle deadline is a fixed one.
    const Clock::time_point packet = after(*partialSince_, limits_.packetTimeout);
    return std::min({due, packet, packetsRestartIdle_ ? packet : idle});
  }
  return std::min(due, idle);
}

void ObexServerLink::updateTimer() {
  if (!open_) {
    return;
  }
  const Clock::time_point due = deadline();
  if (clock_) {
    // Another clock's deadline cannot be waited for on the real one: look at it often, while
    // there is one.
    if (armedFor_ || due == Clock::time_point::max()) {
      return;
    }
    armedFor_ = due;
    timer_.expires_after(kInjectedClockRecheck);
  } else {
    if (armedFor_ && *armedFor_ <= due) {
      return;  // the pending wait ends first and looks again
    }
    armedFor_ = due;
    timer_.expires_at(due);
  }
  timer_.async_wait([self = shared_from_this()](const error_code& error) { self->onTimer(error); });
}

void ObexServerLink::onTimer(const error_code& error) {
  if (error == boost::asio::error::operation_aborted || !open_) {
    return;  // re-armed for an earlier deadline, or closed
  }
  armedFor_.reset();
  const Clock::time_point at = now();
  if (at < deadline()) {
    updateTimer();  // progress moved the deadline on
    return;
  }
  if (writing_ && at >= after(writeSince_, limits_.writeTimeout)) {
    VLT_LOG(kLogWarning, "the peer took no answer in %lld ms: dropping the link",
            milliseconds(limits_.writeTimeout));
  } else if (partialSince_) {
    VLT_LOG(kLogWarning, "a packet did not complete in %lld ms: dropping the link",
            milliseconds(at - *partialSince_));
  } else {
    VLT_LOG(kLogWarning, "no packet from the peer in %lld ms: dropping the link",
            milliseconds(idleTimeout_));
  }
  fail(boost::asio::error::timed_out);
}

}  // namespace platform
}  // namespace veltramonic
