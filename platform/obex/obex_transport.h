#pragma once

// The byte streams OBEX runs over. Every transport ends in the same socket type (a generic
// stream socket holds TCP, Unix-domain and RFCOMM sockets alike), so the engine above never
// knows which one it has. Connectors open a stream for a client; listeners accept streams for
// a server. All of them run on the engine's io_context and call back on its thread.

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/obex/obex_settings.h"

namespace veltramonic {
namespace platform {

using ObexStream = boost::asio::generic::stream_protocol::socket;
using ObexStreamHandler = std::function<void(boost::system::error_code, ObexStream)>;

class ObexConnector {
 public:
  virtual ~ObexConnector() = default;
  // Opens a stream; `handler` gets it, or the error (ObexErrors::TransportConnectionFailed or
  // ObexErrors::ServiceDiscoveryFailed, or operation_aborted after cancel()). Called once.
  virtual void asyncConnect(boost::asio::io_context& context, ObexStreamHandler handler) = 0;
  // Gives up a connect in progress.
  virtual void cancel() = 0;
  // For log lines: "tcp 127.0.0.1:5001", "rfcomm 00:11:22:33:44:55 channel 4".
  virtual std::string describe() const = 0;
};

class ObexListener {
 public:
  virtual ~ObexListener() = default;
  // Binds and listens at once, so that a failure is known before anyone waits for a peer.
  virtual boost::system::error_code open(boost::asio::io_context& context) = 0;
  // Accepts the next peer.
  virtual void asyncAccept(ObexStreamHandler handler) = 0;
  virtual void close() = 0;
  virtual std::string describe() const = 0;
  // The bound TCP address (port 0 resolved), for TCP listeners once open.
  virtual std::optional<boost::asio::ip::tcp::endpoint> tcpEndpoint() const { return {}; }
};

// OBEX over TCP: the emulated phone, the tests and interop peers. Every stream they open or
// accept carries TCP_NODELAY and the keepalive given (see ObexKeepalive).
std::unique_ptr<ObexConnector> makeTcpConnector(const boost::asio::ip::tcp::endpoint& endpoint,
                                                const ObexKeepalive& keepalive = {});
std::unique_ptr<ObexListener> makeTcpListener(const boost::asio::ip::tcp::endpoint& endpoint,
                                              const ObexKeepalive& keepalive = {});

// Adopts a connected stream socket that someone else opened (one end of a socketpair in a
// test, a socket handed over by an interop harness). The descriptor is owned from the call on;
// it can be connected once.
std::unique_ptr<ObexConnector> makeAdoptingConnector(int socketDescriptor);

// Maps the error of a failed read or write to what the engine reports: the peer's end of the
// link going away, in any of its forms, is ObexErrors::TransportDisconnected.
boost::system::error_code linkError(const boost::system::error_code& error);

// Hangs up: both directions shut down, then the socket closed; errors are of no use by then.
void hangUp(ObexStream& stream);

}  // namespace platform
}  // namespace veltramonic
