/*
 * Implements the transports behind the HID link: each connector opens a connection asynchronously
 * on the given io_context and calls its handler once with either a HidChannels object or an error.
 * StreamChannels carries control and interrupt messages as frames over one TCP stream and asks for
 * the setup; PacketChannels uses one packet socket per channel and needs none. makeHidConnector
 * picks the transport: a TCP endpoint from the peer map, else channels a registered source already
 * holds, else fresh L2CAP connects; an unreadable peer map yields a connector that only fails.
 * Every pending read or write captures shared_from_this, so a channels object lives until its
 * handlers finish, and close() sets a flag that makes handlers completing afterwards return
 * without calling back.
 */
#include "platform/hid/hid_link_channels.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/generic/seq_packet_protocol.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <utility>

#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "platform/bluetooth/bluetooth_address.h"
#include "platform/bluetooth/bluez_socket.h"
#include "platform/close_on_exec.h"
#include "platform/hid/hid_channel_source.h"
#include "platform/peer_map.h"

namespace veltramonic {
namespace platform {

namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;
using StreamSocket = boost::asio::generic::stream_protocol::socket;
using PacketSocket = boost::asio::generic::seq_packet_protocol::socket;

error_code connectionFailure() {
  return ServiceErrors::code(ServiceErrors::ConnectionFailure);
}

// Both channels in frames over one stream.
class StreamChannels : public HidChannels {
 public:
  StreamChannels(StreamSocket socket, std::string description)
      : socket_(std::move(socket)), description_(std::move(description)) {}

  bool needsSetup() const override { return true; }
  std::size_t maxBatch() const override { return 64; }

  // Encodes every frame of the batch into the one member buffer and writes it with a single
  // async_write, so the bytes outlive this call; because writing_ is cleared and reused, the next
  // asyncWrite must wait for this handler.
  void asyncWrite(std::vector<HidFrame> batch, WriteHandler handler) override {
    writing_.clear();
    for (const HidFrame& frame : batch) {
      appendHidFrame(frame.channel, frame.message.data(), frame.message.size(), writing_);
    }
    // The captured self keeps the socket and writing_ alive until the write completes, even if the
    // link has already let go of the channels.
    boost::asio::async_write(socket_, boost::asio::buffer(writing_),
                             [self = shared_from_this(), handler](const error_code& error,
                                                                  std::size_t) { handler(error); });
  }

  // The handlers are stored before the first read is started, so the first completion always finds
  // them set.
  void startReading(MessageHandler onMessage, ClosedHandler onClosed) override {
    onMessage_ = std::move(onMessage);
    onClosed_ = std::move(onClosed);
    readMore();
  }

  // closed_ is set before the socket closes: the pending read then completes with
  // operation_aborted, and the flag makes it return instead of reporting a close the caller asked
  // for.
  void close() override {
    closed_ = true;
    error_code ignored;
    socket_.shutdown(StreamSocket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  std::string describe() const override { return description_; }

 private:
  // Only one read is outstanding at a time; bytes go into reader_, which keeps a partial frame
  // across reads, and the loop hands out every complete frame before reading again.
  void readMore() {
    socket_.async_read_some(
        boost::asio::buffer(incoming_),
        [this, self = shared_from_this()](const error_code& error, std::size_t size) {
          // This check must come before the error check, since closing aborts the read and that
          // error must not reach onClosed_.
          if (closed_) {
            return;
          }
          if (error) {
            onClosed_(error);
            return;
          }
          reader_.feed(incoming_.data(), size);
          HidFrame frame;
          for (;;) {
            const HidFrameReader::Status status = reader_.next(frame);
            // An incomplete frame stays buffered in reader_ and is finished by a later read.
            if (status == HidFrameReader::Status::NeedMore) {
              break;
            }
            // A frame for an unknown channel ends the connection: onClosed_ gets
            // SocketIsDisconnected and no further read is started.
            if (status == HidFrameReader::Status::BadChannel) {
              VLT_LOG(kLogError, "%s sent a frame of no known channel", description_.c_str());
              onClosed_(HidErrors::code(HidErrors::SocketIsDisconnected));
              return;
            }
            onMessage_(frame.channel, std::move(frame.message));
            // The message handler may close the channels itself, so no further frames are
            // delivered and no read is re-armed once that has happened.
            if (closed_) {
              return;
            }
          }
          readMore();
        });
  }

  StreamSocket socket_;
  const std::string description_;
  std::vector<std::uint8_t> writing_;
  std::array<std::uint8_t, 4096> incoming_{};
  HidFrameReader reader_;
  MessageHandler onMessage_;
  ClosedHandler onClosed_;
  bool closed_ = false;
};

// Control and interrupt as two packet sockets, one message per packet.
class PacketChannels : public HidChannels {
 public:
  PacketChannels(PacketSocket control, PacketSocket interrupt, std::string description)
      : control_(std::move(control)),
        interrupt_(std::move(interrupt)),
        description_(std::move(description)) {}

  bool needsSetup() const override { return false; }
  std::size_t maxBatch() const override { return 1; }

  // maxBatch() is 1, so only the front frame is sent, as one packet on the socket of its channel;
  // the message is moved into writing_ so its bytes outlive the call.
  void asyncWrite(std::vector<HidFrame> batch, WriteHandler handler) override {
    writing_ = std::move(batch.front().message);
    PacketSocket& socket = batch.front().channel == HidChannel::Control ? control_ : interrupt_;
    socket.async_send(boost::asio::buffer(writing_), 0,
                      [self = shared_from_this(), handler](const error_code& error, std::size_t) {
                        handler(error);
                      });
  }

  void startReading(MessageHandler onMessage, ClosedHandler onClosed) override {
    onMessage_ = std::move(onMessage);
    onClosed_ = std::move(onClosed);
    readMore(control_, controlIncoming_, HidChannel::Control);
    readMore(interrupt_, interruptIncoming_, HidChannel::Interrupt);
  }

  void close() override {
    closed_ = true;
    error_code ignored;
    // HIDP closes the interrupt channel first.
    for (PacketSocket* socket : {&interrupt_, &control_}) {
      socket->shutdown(PacketSocket::shutdown_both, ignored);
      socket->close(ignored);
    }
  }

  std::string describe() const override { return description_; }

 private:
  // Control and interrupt each keep one read outstanding, each into its own 1024-byte buffer, so
  // the two run concurrently and share only the handlers and the flags.
  void readMore(PacketSocket& socket, std::array<std::uint8_t, 1024>& incoming,
                HidChannel channel) {
    socket.async_receive(
        boost::asio::buffer(incoming), 0, receivedFlags_,
        [this, self = shared_from_this(), &socket, &incoming, channel](const error_code& error,
                                                                       std::size_t size) {
          // reportedClosed_ makes onClosed_ run at most once, although both sockets may fail or
          // close.
          if (closed_ || reportedClosed_) {
            return;
          }
          // A packet socket reads an orderly close as an empty packet.
          if (error || size == 0) {
            reportedClosed_ = true;
            // An empty packet carries no error of its own, so it is reported as eof.
            onClosed_(error ? error : boost::asio::error::eof);
            return;
          }
          // The bytes are copied out, since the buffer is reused by the next receive.
          onMessage_(channel, std::vector<std::uint8_t>(incoming.data(), incoming.data() + size));
          if (!closed_) {
            readMore(socket, incoming, channel);
          }
        });
  }

  PacketSocket control_;
  PacketSocket interrupt_;
  const std::string description_;
  std::vector<std::uint8_t> writing_;
  std::array<std::uint8_t, 1024> controlIncoming_{};
  std::array<std::uint8_t, 1024> interruptIncoming_{};
  boost::asio::socket_base::message_flags receivedFlags_ = 0;
  MessageHandler onMessage_;
  ClosedHandler onClosed_;
  bool closed_ = false;
  bool reportedClosed_ = false;
};

class TcpHidConnector : public HidLinkConnector {
 public:
  TcpHidConnector(const tcp::endpoint& endpoint, int sendBufferBytes)
      : endpoint_(endpoint), sendBufferBytes_(sendBufferBytes) {}
  ~TcpHidConnector() override { cancel(); }

  // socket_ is kept so that cancel() can close it while the connect is pending; the lambda holds
  // its own shared copy, so the socket outlives a destroyed connector.
  void asyncConnect(boost::asio::io_context& context, Handler handler) override {
    socket_ = std::make_shared<tcp::socket>(context);
    std::shared_ptr<tcp::socket> socket = socket_;
    const std::string where = describe();
    error_code opened;
    socket->open(endpoint_.protocol(), opened);
    // close-on-exec and the buffer size are set only when open succeeded.
    if (!opened) {
      closeOnExec(socket->native_handle());
    }
    if (!opened && sendBufferBytes_ > 0) {
      // Set before connecting, so that the window is sized for it from the start.
      error_code ignored;
      socket->set_option(boost::asio::socket_base::send_buffer_size(sendBufferBytes_), ignored);
    }
    socket->async_connect(endpoint_, [socket, handler, where](const error_code& error) {
      // operation_aborted, from cancel() or the destructor, is passed on unchanged so the caller
      // can tell cancellation from failure; every other error is logged and mapped to
      // ConnectionFailure.
      if (error == boost::asio::error::operation_aborted) {
        handler(error, nullptr);
        return;
      }
      if (error) {
        VLT_LOG(kLogError, "connecting %s failed: %s", where.c_str(), error.message().c_str());
        handler(connectionFailure(), nullptr);
        return;
      }
      // A report is small and must not wait for Nagle.
      error_code ignored;
      socket->set_option(tcp::no_delay(true), ignored);
      // The connected socket is moved into a generic stream socket, leaving socket_ holding an
      // unopened socket, so a later cancel() closes nothing.
      handler(error_code(),
              std::make_shared<StreamChannels>(StreamSocket(std::move(*socket)), where));
    });
  }

  // Closing the socket makes a pending async_connect complete with operation_aborted; the
  // destructor calls this too.
  void cancel() override {
    if (socket_) {
      error_code ignored;
      socket_->close(ignored);
    }
  }

  std::string describe() const override {
    return "tcp " + endpoint_.address().to_string() + ":" + std::to_string(endpoint_.port());
  }

 private:
  const tcp::endpoint endpoint_;
  const int sendBufferBytes_;
  std::shared_ptr<tcp::socket> socket_;
};

class L2capHidConnector : public HidLinkConnector {
 public:
  explicit L2capHidConnector(std::uint64_t address) : address_(address) {}
  ~L2capHidConnector() override { cancel(); }

  // Both sockets are opened before anything connects; an open failure is posted rather than called
  // here, so the handler always runs from the io_context, never inside asyncConnect.
  void asyncConnect(boost::asio::io_context& context, Handler handler) override {
    control_ = std::make_shared<PacketSocket>(context);
    interrupt_ = std::make_shared<PacketSocket>(context);
    error_code error;
    control_->open(l2capProtocol(), error);
    if (!error) {
      closeOnExec(control_->native_handle());
      interrupt_->open(l2capProtocol(), error);
    }
    if (!error) {
      closeOnExec(interrupt_->native_handle());
    }
    if (error) {
      VLT_LOG(kLogError, "no L2CAP socket for %s (no Bluetooth sockets in this kernel?): %s",
              describe().c_str(), error.message().c_str());
      boost::asio::post(context, [handler] { handler(connectionFailure(), nullptr); });
      return;
    }
    // The control channel first, then the interrupt channel, as HIDP orders them.
    std::shared_ptr<PacketSocket> control = control_;
    std::shared_ptr<PacketSocket> interrupt = interrupt_;
    const std::string where = describe();
    // The lambdas capture copies of the sockets, the description and the address, so they do not
    // touch the connector, which may be gone when they run.
    const std::uint64_t address = address_;
    control->async_connect(
        l2capEndpoint(address, kHidControlPsm),
        [control, interrupt, handler, where, address](const error_code& error) {
          if (error) {
            VLT_LOG(kLogError, "connecting %s control channel failed: %s", where.c_str(),
                    error.message().c_str());
            handler(error == boost::asio::error::operation_aborted ? error : connectionFailure(),
                    nullptr);
            return;
          }
          // The interrupt connect starts only after the control channel is up; a failure here
          // leaves control connected until the shared sockets are released.
          interrupt->async_connect(
              l2capEndpoint(address, kHidInterruptPsm),
              [control, interrupt, handler, where](const error_code& error) {
                if (error) {
                  VLT_LOG(kLogError, "connecting %s interrupt channel failed: %s", where.c_str(),
                          error.message().c_str());
                  handler(
                      error == boost::asio::error::operation_aborted ? error : connectionFailure(),
                      nullptr);
                  return;
                }
                // Both connected sockets are moved into the channels object.
                handler(error_code(), std::make_shared<PacketChannels>(
                                          std::move(*control), std::move(*interrupt), where));
              });
        });
  }

  void cancel() override {
    error_code ignored;
    if (control_) {
      control_->close(ignored);
    }
    if (interrupt_) {
      interrupt_->close(ignored);
    }
  }

  std::string describe() const override { return "l2cap " + formatBluetoothAddress(address_); }

 private:
  const std::uint64_t address_;
  std::shared_ptr<PacketSocket> control_;
  std::shared_ptr<PacketSocket> interrupt_;
};

class AdoptingHidConnector : public HidLinkConnector {
 public:
  AdoptingHidConnector(int control, int interrupt) : control_(control), interrupt_(interrupt) {}
  ~AdoptingHidConnector() override {
    for (int descriptor : {control_, interrupt_}) {
      if (descriptor >= 0) {
        ::close(descriptor);
      }
    }
  }

  // Wraps two descriptors that are already connected; adopt() runs left to right and stops at the
  // first failure, so a control socket adopted before a failed interrupt is closed when the local
  // socket goes out of scope, and any descriptor not adopted is closed by the destructor.
  void asyncConnect(boost::asio::io_context& context, Handler handler) override {
    PacketSocket control(context);
    PacketSocket interrupt(context);
    const bool adopted = adopt(control_, control) && adopt(interrupt_, interrupt);
    std::shared_ptr<HidChannels> channels;
    if (adopted) {
      channels =
          std::make_shared<PacketChannels>(std::move(control), std::move(interrupt), describe());
    }
    // The result is always posted, so the handler runs from the io_context just as for the other
    // connectors.
    boost::asio::post(context, [handler, channels] {
      handler(channels ? error_code() : connectionFailure(), channels);
    });
  }

  // There is nothing pending to abort; the posted handler still runs.
  void cancel() override {}
  std::string describe() const override { return "adopted channels"; }

 private:
  // Takes `descriptor` into `socket`; it is then owned by the socket (and -1 here).
  static bool adopt(int& descriptor, PacketSocket& socket) {
    int domain = 0;
    int protocol = 0;
    int type = 0;
    // One size serves all three queries, since each option is read into an int.
    socklen_t size = sizeof(int);
    // A descriptor already adopted is -1 here, so a second asyncConnect fails instead of wrapping
    // the same descriptor twice.
    if (descriptor < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 ||
        ::getsockopt(descriptor, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0 ||
        ::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &size) != 0) {
      VLT_LOG(kLogError, "descriptor %d is not a socket (or was adopted already)", descriptor);
      return false;
    }
    if (type != SOCK_SEQPACKET) {
      VLT_LOG(kLogError, "descriptor %d is not a packet socket (type %d)", descriptor, type);
      return false;
    }
    error_code error;
    // The protocol is built from the socket's own domain and protocol, so the adopted socket
    // matches what the kernel reports.
    socket.assign(boost::asio::generic::seq_packet_protocol(domain, protocol), descriptor, error);
    if (error) {
      VLT_LOG(kLogError, "adopting descriptor %d failed: %s", descriptor, error.message().c_str());
      return false;
    }
    // From here the socket owns the descriptor, and the destructor must not close it.
    descriptor = -1;
    return true;
  }

  int control_;
  int interrupt_;
};

// Fails at once: the peer map could not be read, and guessing a transport could reach
// somewhere unintended.
class FailingHidConnector : public HidLinkConnector {
 public:
  void asyncConnect(boost::asio::io_context& context, Handler handler) override {
    // Posted, not called inline, so the caller sees the failure from the io_context like any other
    // connect result.
    boost::asio::post(context, [handler] { handler(connectionFailure(), nullptr); });
  }
  void cancel() override {}
  std::string describe() const override { return "no transport (peer map unreadable)"; }
};

}  // namespace

std::unique_ptr<HidLinkConnector> makeTcpHidConnector(const tcp::endpoint& endpoint,
                                                      int sendBufferBytes) {
  return std::make_unique<TcpHidConnector>(endpoint, sendBufferBytes);
}

std::unique_ptr<HidLinkConnector> makeL2capHidConnector(std::uint64_t address) {
  return std::make_unique<L2capHidConnector>(address);
}

std::unique_ptr<HidLinkConnector> makeAdoptingHidConnector(int controlDescriptor,
                                                           int interruptDescriptor) {
  return std::make_unique<AdoptingHidConnector>(controlDescriptor, interruptDescriptor);
}

// Chooses the transport for `address` in a fixed order: a peer-map TCP endpoint first, then
// channels taken from a registered source within pairBound, and L2CAP connects last.
std::unique_ptr<HidLinkConnector> makeHidConnector(std::uint64_t address, int sendBufferBytes,
                                                   std::chrono::milliseconds pairBound) {
  error_code error;
  const PeerMap peers = PeerMap::fromEnvironment(error);
  // An unreadable map yields a connector that fails, rather than falling through to L2CAP.
  if (error) {
    return std::make_unique<FailingHidConnector>();
  }
  const PeerEndpoints* entry = peers.find(address);
  // An entry without a HID endpoint falls through to the later choices.
  if (entry != nullptr && entry->hid) {
    return makeTcpHidConnector(*entry->hid, sendBufferBytes);
  }
  if (const std::shared_ptr<HidChannelSource> source = registeredHidChannelSource()) {
    if (const std::optional<HidChannelPair> pair = source->takeChannels(address, pairBound)) {
      VLT_LOG(kLogInfo, "%s opened the HID channels: the link takes them",
              formatBluetoothAddress(address).c_str());
      return makeAdoptingHidConnector(pair->control, pair->interrupt);
    }
  }
  // Used when no source is registered or it returns no channels for this address.
  return makeL2capHidConnector(address);
}

}  // namespace platform
}  // namespace veltramonic
