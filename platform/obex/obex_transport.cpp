/*
 * Implements the TCP and adopted-socket transports behind ObexConnector and ObexListener, along
 * with the error mapping and hang-up used by the engine. Each TCP connector or listener creates
 * its socket on the given io_context and keeps it in a shared_ptr that the pending asynchronous
 * operation also holds, so a completion can still run after the owner is gone. cancel() or close()
 * closes that socket, which ends the pending operation with operation_aborted. Before a TCP link
 * reaches the handler, prepareLink applies TCP_NODELAY and the configured keepalive to it.
 */
#include "platform/obex/obex_transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "platform/close_on_exec.h"

namespace veltramonic {
namespace platform {

namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

std::string describeTcp(const tcp::endpoint& endpoint) {
  return "tcp " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// Request and response alternate: a small final packet must not wait for Nagle. A peer that
// vanishes without closing must end the link even while nothing is awaited from it.
void prepareLink(tcp::socket& socket, const ObexKeepalive& keepalive) {
  // A failure to set TCP_NODELAY is ignored: the link still works, only with delayed small
  // packets.
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  if (!keepalive.enabled) {
    return;
  }
  const int fd = socket.native_handle();
  const int on = 1;
  const int idle = static_cast<int>(keepalive.idle.count());
  const int interval = static_cast<int>(keepalive.interval.count());
  const int count = keepalive.count;
  // TCP_USER_TIMEOUT takes milliseconds and covers the whole keepalive window. For example, idle
  // 60 s, interval 10 s and count 5 give (60 + 10*5)*1000 = 110000. Within the limits
  // keepaliveFrom enforces, the largest value is 32767*128 s, which is 4194176000 ms and still
  // fits a 32-bit unsigned.
  const unsigned userTimeout =
      static_cast<unsigned>((keepalive.idle + keepalive.interval * keepalive.count).count() * 1000);
  // The options are set in order, and the first failure stops the rest. errno then describes that
  // failed call, and the link is kept without the remaining options.
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof(userTimeout)) != 0) {
    VLT_LOG(kLogWarning, "TCP keepalive could not be set: %s",
            error_code(errno, boost::system::system_category()).message().c_str());
  }
}

class TcpConnector : public ObexConnector {
 public:
  TcpConnector(const tcp::endpoint& endpoint, const ObexKeepalive& keepalive)
      : endpoint_(endpoint), keepalive_(keepalive) {}
  ~TcpConnector() override { cancel(); }

  void asyncConnect(boost::asio::io_context& context, ObexStreamHandler handler) override {
    // Shared with the pending operation, which may finish after the connector is gone.
    socket_ = std::make_shared<tcp::socket>(context);
    std::shared_ptr<tcp::socket> socket = socket_;
    // The callback captures copies of the socket pointer, this description and the keepalive, and
    // nothing of the connector, so it can run after the connector is gone. Each call replaces
    // socket_, so cancel() reaches only the latest attempt.
    const std::string where = describe();
    error_code opened;
    socket->open(endpoint_.protocol(), opened);
    if (!opened) {
      closeOnExec(socket->native_handle());
    }
    socket->async_connect(
        endpoint_, [socket, handler, where, keepalive = keepalive_](const error_code& error) {
          // The abort caused by cancel() closing the socket is passed on unchanged and without a
          // log line, so the caller can tell it apart from a failure.
          if (error == boost::asio::error::operation_aborted) {
            handler(error, ObexStream(socket->get_executor()));
            return;
          }
          if (error) {
            VLT_LOG(kLogError, "connecting %s failed: %s", where.c_str(), error.message().c_str());
            handler(ObexErrors::code(ObexErrors::TransportConnectionFailed),
                    ObexStream(socket->get_executor()));
            return;
          }
          prepareLink(*socket, keepalive);
          // The connect left the socket registered for writability with the reactor, which
          // would then wake the loop on every acknowledgement; registered afresh it waits for
          // reads only.
          error_code failure;
          const tcp::endpoint local = socket->local_endpoint(failure);
          // release() hands back the descriptor without closing it. If local_endpoint fails, fd
          // stays -1 and both the release and the assign are skipped, so the handler gets an
          // unopened stream with the error.
          const int fd = failure ? -1 : socket->release(failure);
          ObexStream stream(socket->get_executor());
          if (!failure) {
            stream.assign(boost::asio::generic::stream_protocol(local.protocol().family(),
                                                                local.protocol().protocol()),
                          fd, failure);
          }
          if (failure) {
            VLT_LOG(kLogError, "taking over the socket of %s failed: %s", where.c_str(),
                    failure.message().c_str());
            handler(ObexErrors::code(ObexErrors::TransportConnectionFailed), std::move(stream));
            return;
          }
          handler(error_code(), std::move(stream));
        });
  }

  // Closing makes a pending async_connect complete with operation_aborted. If no attempt has
  // started, there is nothing to close.
  void cancel() override {
    if (socket_) {
      error_code ignored;
      socket_->close(ignored);
    }
  }

  std::string describe() const override { return describeTcp(endpoint_); }

 private:
  const tcp::endpoint endpoint_;
  const ObexKeepalive keepalive_;
  std::shared_ptr<tcp::socket> socket_;
};

class TcpListener : public ObexListener {
 public:
  TcpListener(const tcp::endpoint& endpoint, const ObexKeepalive& keepalive)
      : endpoint_(endpoint), keepalive_(keepalive) {}

  error_code open(boost::asio::io_context& context) override {
    // Each step runs only if every earlier one succeeded. The acceptor is shared with pending
    // accepts in the same way the connector shares its socket.
    acceptor_ = std::make_shared<tcp::acceptor>(context);
    error_code error;
    acceptor_->open(endpoint_.protocol(), error);
    if (!error) {
      closeOnExec(acceptor_->native_handle());
      // reuse_address lets a restarted listener bind a port whose earlier connections are still in
      // TIME_WAIT.
      acceptor_->set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
      acceptor_->bind(endpoint_, error);
    }
    if (!error) {
      acceptor_->listen(boost::asio::socket_base::max_listen_connections, error);
    }
    if (!error) {
      // Reading back the local endpoint resolves port 0 to the port the kernel chose, which
      // describe() and tcpEndpoint() then report.
      bound_ = acceptor_->local_endpoint(error);
    }
    if (error) {
      VLT_LOG(kLogError, "listening on %s failed: %s", describe().c_str(), error.message().c_str());
      acceptor_->close();
    }
    return error;
  }

  void asyncAccept(ObexStreamHandler handler) override {
    // open() must have been called first, since acceptor_ is used here without a check. The
    // lambda's copy of the pointer keeps the acceptor alive until the accept completes.
    std::shared_ptr<tcp::acceptor> acceptor = acceptor_;
    acceptor->async_accept(
        [acceptor, handler, keepalive = keepalive_](const error_code& error, tcp::socket socket) {
          if (!error) {
            closeOnExec(socket.native_handle());
            prepareLink(socket, keepalive);
          }
          handler(error, ObexStream(std::move(socket)));
        });
  }

  void close() override {
    if (acceptor_) {
      error_code ignored;
      acceptor_->close(ignored);
    }
  }

  std::string describe() const override { return describeTcp(bound_ ? *bound_ : endpoint_); }

  std::optional<tcp::endpoint> tcpEndpoint() const override { return bound_; }

 private:
  const tcp::endpoint endpoint_;
  const ObexKeepalive keepalive_;
  std::optional<tcp::endpoint> bound_;
  std::shared_ptr<tcp::acceptor> acceptor_;
};

class AdoptingConnector : public ObexConnector {
 public:
  explicit AdoptingConnector(int descriptor) : descriptor_(descriptor) {}
  // The descriptor is closed here only while no stream has taken it over. After a successful
  // adoption, the stream owns it.
  ~AdoptingConnector() override {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
  }

  void asyncConnect(boost::asio::io_context& context, ObexStreamHandler handler) override {
    ObexStream stream(context);
    error_code error;
    int domain = 0;
    int protocol = 0;
    // Both getsockopt calls use size as the in-out length. SO_DOMAIN and SO_PROTOCOL supply the
    // family and protocol that the generic stream_protocol needs to wrap the descriptor.
    socklen_t size = sizeof(int);
    if (descriptor_ < 0) {
      error = ObexErrors::code(ObexErrors::TransportConnectionFailed);
      VLT_LOG(kLogError, "the adopted socket was used already");
    } else if (::getsockopt(descriptor_, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 ||
               ::getsockopt(descriptor_, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0) {
      VLT_LOG(kLogError, "descriptor %d is not a socket", descriptor_);
      error = ObexErrors::code(ObexErrors::TransportConnectionFailed);
    } else {
      stream.assign(boost::asio::generic::stream_protocol(domain, protocol), descriptor_, error);
      if (error) {
        VLT_LOG(kLogError, "adopting socket %d failed: %s", descriptor_, error.message().c_str());
        error = ObexErrors::code(ObexErrors::TransportConnectionFailed);
      } else {
        // From here on, the stream owns the descriptor, and a second asyncConnect takes the -1
        // branch above. A failed assign leaves the descriptor with the connector, whose destructor
        // closes it.
        descriptor_ = -1;
      }
    }
    // Always asynchronous, like the other connectors: the caller's state is set before.
    boost::asio::post(
        context,
        [handler, error, stream = std::make_shared<ObexStream>(std::move(stream))]() mutable {
          handler(error, std::move(*stream));
        });
  }

  void cancel() override {}

  std::string describe() const override { return "adopted socket"; }

 private:
  int descriptor_;
};

}  // namespace

std::unique_ptr<ObexConnector> makeTcpConnector(const tcp::endpoint& endpoint,
                                                const ObexKeepalive& keepalive) {
  return std::make_unique<TcpConnector>(endpoint, keepalive);
}

std::unique_ptr<ObexListener> makeTcpListener(const tcp::endpoint& endpoint,
                                              const ObexKeepalive& keepalive) {
  return std::make_unique<TcpListener>(endpoint, keepalive);
}

std::unique_ptr<ObexConnector> makeAdoptingConnector(int socketDescriptor) {
  return std::make_unique<AdoptingConnector>(socketDescriptor);
}

error_code linkError(const error_code& error) {
  // Cancellation and timeouts pass through unchanged, so the engine can tell them apart from a
  // lost peer.
  if (error == boost::asio::error::operation_aborted || error == boost::asio::error::timed_out) {
    return error;
  }
  if (error.category() == ObexErrors::category()) {
    return error;
  }
  // Every other error, such as end of file or a reset connection, becomes TransportDisconnected.
  return ObexErrors::code(ObexErrors::TransportDisconnected);
}

void hangUp(ObexStream& stream) {
  boost::system::error_code ignored;
  stream.shutdown(ObexStream::shutdown_both, ignored);
  stream.close(ignored);
}

}  // namespace platform
}  // namespace veltramonic
