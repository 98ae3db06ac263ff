#include "platform/obex/obex_link.h"

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "platform/obex/obex_protocol.h"

namespace veltramonic {
namespace platform {

using boost::system::error_code;

ObexLink::ObexLink(ObexStream stream, std::size_t maxIncomingPacket,
                   std::chrono::steady_clock::duration inactivityTimeout, ObexClockSource clock)
    : stream_(std::move(stream)),
      clock_(std::move(clock)),
      timer_(stream_.get_executor()),
      timeout_(inactivityTimeout),
      reader_(maxIncomingPacket) {
  error_code ignored;
  // Reads and writes are tried at once and only waited for when the socket is not ready.
  stream_.non_blocking(true, ignored);
}

void ObexLink::start(PacketHandler onPacket, CloseHandler onClose) {
  onPacket_ = std::move(onPacket);
  onClose_ = std::move(onClose);
  waitReadable();
}

void ObexLink::send(ObexOutgoingPacket packet) {
  if (!open_) {
    return;
  }
  writeQueue_.push_back(std::move(packet));
  if (!writing_) {
    writeFront(0);
  }
}

void ObexLink::setAwaiting(bool awaiting) {
  const bool wasTimed = timed();
  awaiting_ = awaiting;
  updateDeadline(wasTimed);
}

void ObexLink::close() {
  if (!open_) {
    return;
  }
  open_ = false;
  onPacket_ = nullptr;
  onClose_ = nullptr;
  writeQueue_.clear();
  hangUp(stream_);
  timer_.cancel();
}

void ObexLink::fail(error_code error) {
  // Taken before close() clears it; nothing once the link is closed.
  const CloseHandler onClose = std::exchange(onClose_, nullptr);
  close();
  if (onClose) {
    onClose(error);
  }
}

void ObexLink::waitReadable() {
  // A read into the free part of the buffer, whatever has arrived (a whole packet, mostly).
  // Asio 1.74 tries it at once, which finds nothing while the answer is on its way, then waits
  // for readiness without re-registering with the reactor; waiting first (async_wait) would
  // trade that empty read for a re-arm, and measured no cheaper.
  stream_.async_read_some(reader_.freeSpace(),
                          [self = shared_from_this()](const error_code& error, std::size_t got) {
                            self->onRead(error, got);
                          });
}

bool ObexLink::progressed(const error_code& error) {
  if (!open_) {
    return false;
  }
  if (error) {
    fail(linkError(error));
    return false;
  }
  touch();
  return true;
}

void ObexLink::onRead(const error_code& error, std::size_t got) {
  if (!progressed(error)) {
    return;
  }
  reader_.commit(got);
  // The handler may close the link, or drop the owner's last reference to it.
  std::shared_ptr<ObexLink> self = shared_from_this();
  if (deliverBuffered()) {
    waitReadable();
  }
}

bool ObexLink::deliverBuffered() {
  for (;;) {
    const std::uint8_t* packet = nullptr;
    std::size_t length = 0;
    switch (reader_.front(packet, length)) {
      case ObexPacketReader::Front::kUnframeable:
        fail(ObexErrors::code(ObexErrors::ParseFailure));
        return false;
      case ObexPacketReader::Front::kIncomplete:
        reader_.compact();
        return true;
      case ObexPacketReader::Front::kPacket:
        reader_.pop(length);
        if (onPacket_) {
          onPacket_(packet, length);
        }
        if (!open_) {
          return false;
        }
        break;
    }
  }
}

void ObexLink::writeFront(std::size_t skip) {
  const ObexOutgoingPacket& packet = writeQueue_.front();
  const std::size_t headLeft = skip < packet.head.size() ? packet.head.size() - skip : 0;
  const std::size_t bodySkip = skip - (packet.head.size() - headLeft);
  std::array<boost::asio::const_buffer, 2> buffers = {
      boost::asio::buffer(packet.head.data() + (packet.head.size() - headLeft), headLeft),
      boost::asio::buffer(packet.body ? packet.body.get() + packet.bodyOffset + bodySkip : nullptr,
                          packet.bodySize - bodySkip)};
  if (!writing_) {
    // The socket mostly takes a whole packet at once: no asynchronous round for it then.
    error_code error;
    const std::size_t written = stream_.write_some(buffers, error);
    if (error && error != boost::asio::error::would_block &&
        error != boost::asio::error::try_again) {
      fail(linkError(error));
      return;
    }
    if (!error) {
      touch();
    }
    if (!error && written == headLeft + packet.bodySize - bodySkip) {
      writeQueue_.pop_front();
      if (!writeQueue_.empty()) {
        writeFront(0);
      }
      return;
    }
    const bool wasTimed = timed();
    writing_ = true;
    updateDeadline(wasTimed);
    writeFront(skip + (error ? 0 : written));
    return;
  }
  // The queue entry keeps the head and the body alive until the write has finished.
  boost::asio::async_write(stream_, buffers,
                           [self = shared_from_this()](const error_code& error, std::size_t) {
                             self->onWritten(error);
                           });
}

void ObexLink::onWritten(const error_code& error) {
  if (!progressed(error)) {
    return;
  }
  writeQueue_.pop_front();
  const bool wasTimed = timed();
  writing_ = false;
  updateDeadline(wasTimed);
  if (!writeQueue_.empty()) {
    writeFront(0);
  }
}

std::chrono::steady_clock::time_point ObexLink::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void ObexLink::touch() {
  deadline_ = now() + timeout_;
}

void ObexLink::armTimer() {
  timerArmed_ = true;
  if (clock_) {
    // Another clock's deadline cannot be waited for on the real one: look at it often.
    timer_.expires_after(kInjectedClockRecheck);
  } else {
    timer_.expires_at(deadline_);
  }
  timer_.async_wait([self = shared_from_this()](const error_code& error) { self->onTimer(error); });
}

void ObexLink::updateDeadline(bool wasTimed) {
  if (!timed() || wasTimed) {
    return;  // a running deadline keeps running; none is needed while nothing is awaited
  }
  touch();
  if (!timerArmed_) {
    armTimer();
  }
}

void ObexLink::onTimer(const error_code& error) {
  timerArmed_ = false;
  if (!open_ || error == boost::asio::error::operation_aborted || !timed()) {
    return;
  }
  // Progress moves the deadline without touching the timer; catch up with it here.
  if (now() < deadline_) {
    armTimer();
    return;
  }
  VLT_LOG(kLogError, "no progress from the peer in %lld ms: giving up the link",
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count()));
  fail(boost::asio::error::timed_out);
}

}  // namespace platform
}  // namespace veltramonic
