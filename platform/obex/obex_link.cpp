#include "platform/obex/obex_link.h"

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
                   std::chrono::steady_clock::duration inactivityTimeout)
    : stream_(std::move(stream)),
      timer_(stream_.get_executor()),
      maxIncomingPacket_(maxIncomingPacket),
      timeout_(inactivityTimeout),
      // One buffer for the life of the link: a packet is read straight into it and handed on
      // from there, never copied whole.
      readBuffer_(maxIncomingPacket) {}

void ObexLink::start(PacketHandler onPacket, CloseHandler onClose) {
  onPacket_ = std::move(onPacket);
  onClose_ = std::move(onClose);
  readPrefix();
}

void ObexLink::send(ObexOutgoingPacket packet) {
  if (!open_) {
    return;
  }
  writeQueue_.push_back(std::move(packet));
  if (!writing_) {
    writing_ = true;
    updateDeadline(awaiting_);
    writeNext();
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
  error_code ignored;
  stream_.shutdown(ObexStream::shutdown_both, ignored);
  stream_.close(ignored);
  timer_.cancel();
}

void ObexLink::fail(error_code error) {
  if (!open_) {
    return;
  }
  CloseHandler onClose = std::move(onClose_);
  close();
  if (onClose) {
    onClose(error);
  }
}

void ObexLink::readPrefix() {
  boost::asio::async_read(
      stream_, boost::asio::buffer(readBuffer_.data(), obex::kPacketPrefixSize),
      [self = shared_from_this()](const error_code& error, std::size_t) { self->onPrefix(error); });
}

void ObexLink::onPrefix(const error_code& error) {
  if (!open_) {
    return;
  }
  if (error) {
    fail(linkError(error));
    return;
  }
  touch();
  const std::size_t length = packetLengthField(readBuffer_.data());
  if (length < obex::kPacketPrefixSize || length > maxIncomingPacket_) {
    VLT_LOG(kLogError, "packet length %zu outside 3..%zu: the link cannot be framed", length,
            maxIncomingPacket_);
    fail(ObexErrors::code(ObexErrors::ParseFailure));
    return;
  }
  if (length == obex::kPacketPrefixSize) {
    onRest(error_code(), length);
    return;
  }
  boost::asio::async_read(
      stream_,
      boost::asio::buffer(readBuffer_.data() + obex::kPacketPrefixSize,
                          length - obex::kPacketPrefixSize),
      [self = shared_from_this(), length](const error_code& error, std::size_t) {
        self->onRest(error, length);
      });
}

void ObexLink::onRest(const error_code& error, std::size_t length) {
  if (!open_) {
    return;
  }
  if (error) {
    fail(linkError(error));
    return;
  }
  touch();
  // The handler may close the link, or drop the owner's last reference to it.
  std::shared_ptr<ObexLink> self = shared_from_this();
  if (onPacket_) {
    onPacket_(readBuffer_.data(), length);
  }
  if (open_) {
    readPrefix();
  }
}

void ObexLink::writeNext() {
  const ObexOutgoingPacket& packet = writeQueue_.front();
  std::array<boost::asio::const_buffer, 2> buffers = {
      boost::asio::buffer(packet.head),
      boost::asio::buffer(packet.body ? packet.body.get() + packet.bodyOffset : nullptr,
                          packet.bodySize)};
  // The queue entry keeps the head and the body alive until the write has finished.
  boost::asio::async_write(stream_, buffers,
                           [self = shared_from_this()](const error_code& error, std::size_t) {
                             self->onWritten(error);
                           });
}

void ObexLink::onWritten(const error_code& error) {
  if (!open_) {
    return;
  }
  if (error) {
    fail(linkError(error));
    return;
  }
  touch();
  writeQueue_.pop_front();
  if (writeQueue_.empty()) {
    const bool wasTimed = timed();
    writing_ = false;
    updateDeadline(wasTimed);
  } else {
    writeNext();
  }
}

void ObexLink::touch() {
  deadline_ = std::chrono::steady_clock::now() + timeout_;
}

void ObexLink::updateDeadline(bool wasTimed) {
  if (!timed() || wasTimed) {
    return;  // a running deadline keeps running; none is needed while nothing is awaited
  }
  touch();
  if (!timerArmed_) {
    timerArmed_ = true;
    timer_.expires_at(deadline_);
    timer_.async_wait(
        [self = shared_from_this()](const error_code& error) { self->onTimer(error); });
  }
}

void ObexLink::onTimer(const error_code& error) {
  timerArmed_ = false;
  if (!open_ || error == boost::asio::error::operation_aborted || !timed()) {
    return;
  }
  // Progress moves the deadline without touching the timer; catch up with it here.
  if (std::chrono::steady_clock::now() < deadline_) {
    timerArmed_ = true;
    timer_.expires_at(deadline_);
    timer_.async_wait(
        [self = shared_from_this()](const error_code& error) { self->onTimer(error); });
    return;
  }
  VLT_LOG(kLogError, "no progress from the peer in %lld ms: giving up the link",
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::milliseconds>(timeout_).count()));
  fail(boost::asio::error::timed_out);
}

}  // namespace platform
}  // namespace veltramonic
