/*
 * Implements the RFCOMM transports: a connector to a Bluetooth address and a listener on a local
 * channel, both built on generic stream sockets from rfcommProtocol() and rfcommEndpoint(). A
 * connector either uses the channel it was given or, when made with a service UUID, first runs an
 * SDP lookup and stores the returned channel before connecting. As with TCP, sockets and acceptors
 * sit in shared_ptrs that pending operations also hold, and cancel() or close() closes them to
 * abort whatever is pending.
 */
#include "platform/obex/rfcomm_transport.h"

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <string>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "platform/bluetooth/bluetooth_address.h"
#include "platform/bluetooth/bluez_socket.h"
#include "platform/bluetooth/sdp_channel_lookup.h"
#include "platform/close_on_exec.h"

namespace veltramonic {
namespace platform {

namespace {

using boost::asio::generic::stream_protocol;
using boost::system::error_code;

using RfcommAcceptor = boost::asio::basic_socket_acceptor<stream_protocol>;

class RfcommConnector : public ObexConnector {
 public:
  RfcommConnector(std::uint64_t address, std::uint8_t channel, const BluetoothUuid* serviceUuid)
      : address_(address), channel_(channel) {
    // Only a UUID turns on the lookup. The UUID is copied, so the caller's object need not outlive
    // the constructor.
    if (serviceUuid != nullptr) {
      serviceUuid_ = *serviceUuid;
      lookUpChannel_ = true;
    }
  }

  ~RfcommConnector() override { cancel(); }

  void asyncConnect(boost::asio::io_context& context, ObexStreamHandler handler) override {
    if (!lookUpChannel_) {
      connectChannel(context, std::move(handler));
      return;
    }
    // The lookup is kept in lookup_ so that cancel() can stop it. Its result goes into channel_,
    // which describe() then shows.
    lookup_ = SdpChannelLookup::start(
        context, address_, serviceUuid_,
        [this, &context, handler](const error_code& error, std::uint8_t channel) {
          // The lookup calls back once, at the latest from the cancel() of this connector's
          // destructor, so `this` is alive here.
          if (error) {
            // A lookup error is passed to the handler unchanged, together with an unopened stream.
            handler(error, ObexStream(context));
            return;
          }
          channel_ = channel;
          connectChannel(context, handler);
        });
  }

  void cancel() override {
    if (lookup_) {
      // lookup_ is emptied before the lookup is cancelled, so a repeated cancel() does not reach
      // the lookup a second time.
      std::shared_ptr<SdpChannelLookup> lookup = std::move(lookup_);
      lookup->cancel();
    }
    if (socket_) {
      error_code ignored;
      socket_->close(ignored);
    }
  }

  std::string describe() const override {
    return "rfcomm " + formatBluetoothAddress(address_) +
           (lookUpChannel_ && channel_ == 0 ? std::string(" (channel from SDP)")
                                            : " channel " + std::to_string(channel_));
  }

 private:
  void connectChannel(boost::asio::io_context& context, ObexStreamHandler handler) {
    socket_ = std::make_shared<ObexStream>(context);
    std::shared_ptr<ObexStream> socket = socket_;
    error_code error;
    socket->open(rfcommProtocol(), error);
    closeOnExec(error ? -1 : socket->native_handle());
    if (error) {
      VLT_LOG(kLogError, "no RFCOMM socket for %s: %s", describe().c_str(),
              error.message().c_str());
      // The failure is posted rather than reported at once, so the handler never runs inside
      // asyncConnect.
      boost::asio::post(context, [handler, socket] {
        handler(ObexErrors::code(ObexErrors::TransportConnectionFailed),
                ObexStream(socket->get_executor()));
      });
      return;
    }
    const std::string where = describe();
    socket->async_connect(
        rfcommEndpoint(address_, channel_), [socket, handler, where](const error_code& error) {
          if (error == boost::asio::error::operation_aborted) {
            handler(error, ObexStream(socket->get_executor()));
          } else if (error) {
            VLT_LOG(kLogError, "connecting %s failed: %s", where.c_str(), error.message().c_str());
            handler(ObexErrors::code(ObexErrors::TransportConnectionFailed),
                    ObexStream(socket->get_executor()));
          } else {
            // The connected stream moves out to the handler, and socket_ keeps only the moved-from
            // object. A later cancel() therefore does not close the handed-over link.
            handler(error, std::move(*socket));
          }
        });
  }

  const std::uint64_t address_;
  std::uint8_t channel_;
  BluetoothUuid serviceUuid_{};
  bool lookUpChannel_ = false;
  std::shared_ptr<SdpChannelLookup> lookup_;
  std::shared_ptr<ObexStream> socket_;
};

class RfcommListener : public ObexListener {
 public:
  explicit RfcommListener(std::uint8_t channel) : channel_(channel) {}

  error_code open(boost::asio::io_context& context) override {
    acceptor_ = std::make_shared<RfcommAcceptor>(context);
    error_code error;
    acceptor_->open(rfcommProtocol(), error);
    if (!error) {
      closeOnExec(acceptor_->native_handle());
      acceptor_->bind(rfcommEndpoint(0, channel_), error);
    }
    if (!error) {
      acceptor_->listen(boost::asio::socket_base::max_listen_connections, error);
    }
    if (!error) {
      // A channel of 0 is replaced by the one read back after listen. A readback of 0 keeps
      // channel_ as it was.
      const std::uint8_t bound = boundRfcommChannel(acceptor_->native_handle());
      if (bound != 0) {
        channel_ = bound;
      }
    }
    if (error) {
      VLT_LOG(kLogError, "listening on %s failed: %s", describe().c_str(), error.message().c_str());
      error_code ignored;
      acceptor_->close(ignored);
      // Whatever step failed, the caller gets TransportConnectionFailed; the system error appears
      // only in the log line.
      return ObexErrors::code(ObexErrors::TransportConnectionFailed);
    }
    return error;
  }

  void asyncAccept(ObexStreamHandler handler) override {
    std::shared_ptr<RfcommAcceptor> acceptor = acceptor_;
    // Accepted RFCOMM streams get close-on-exec but, unlike TCP streams, no keepalive or other
    // socket options.
    acceptor->async_accept([acceptor, handler](const error_code& error, ObexStream socket) {
      if (!error) {
        closeOnExec(socket.native_handle());
      }
      handler(error, std::move(socket));
    });
  }

  void close() override {
    if (acceptor_) {
      error_code ignored;
      acceptor_->close(ignored);
    }
  }

  std::string describe() const override {
    return "rfcomm channel " + (channel_ == 0 ? std::string("(any)") : std::to_string(channel_));
  }

 private:
  std::uint8_t channel_;
  std::shared_ptr<RfcommAcceptor> acceptor_;
};

}  // namespace

std::unique_ptr<ObexConnector> makeRfcommConnector(std::uint64_t address, std::uint8_t channel) {
  return std::make_unique<RfcommConnector>(address, channel, nullptr);
}

std::unique_ptr<ObexConnector> makeRfcommServiceConnector(std::uint64_t address,
                                                          const BluetoothUuid& serviceUuid) {
  // Channel 0 marks the channel as not yet known, so describe() shows "(channel from SDP)" until
  // the lookup answers.
  return std::make_unique<RfcommConnector>(address, 0, &serviceUuid);
}

std::unique_ptr<ObexListener> makeRfcommListener(std::uint8_t channel) {
  return std::make_unique<RfcommListener>(channel);
}

}  // namespace platform
}  // namespace veltramonic
