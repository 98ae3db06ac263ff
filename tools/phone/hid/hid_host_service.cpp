/*
 * Runs a loopback TCP listener whose acceptor thread starts one thread per connected link, and
 * each link thread reads frames of a channel byte, a big-endian 16-bit length and that many
 * payload bytes, handing each payload to that link's own HidHostSession by channel. The stop flag,
 * the message counter with its silence threshold, the registered sockets and threads, and the
 * latest session all share one mutex. start() must run before any link can arrive. Destruction
 * sets the stop flag, wakes silenced links, shuts down every socket and the listener to unblock
 * recv and accept, joins all threads, and only then closes the descriptors.
 */
#include "tools/phone/hid/hid_host_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace veltramonic::phone::hid {

namespace {

// Channel bytes of the link's frames: the setup, and the PSMs of the HIDP channels.
constexpr std::uint8_t kSetupChannel = 0x00;
constexpr std::uint8_t kControlChannel = 0x11;
constexpr std::uint8_t kInterruptChannel = 0x13;

// Loops because recv may return fewer bytes than asked, so a 3-byte header can arrive as 2 then 1.
// It returns false on end of stream (0) or error (-1), leaving the buffer partly filled.
bool readExactly(int socket, std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(socket, out, size, 0);
    if (got <= 0) {
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

HidHostService::HidHostService(ControlOutput& output, HidHostSettings settings)
    : output_(output), settings_(settings) {}

HidHostService::~HidHostService() {
  {
    // Setting stopped_ under the same lock acceptLinks registers under means a new socket is
    // either already in sockets_ and shut down here, or is seen by acceptLinks after stopped_ is
    // set and closed there.
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    for (int socket : sockets_) {
      ::shutdown(socket, SHUT_RDWR);
    }
  }
  // Wakes any link thread parked in silenced() so it can return and be joined.
  stopping_.notify_all();
  // Shutting down the listener makes the blocked accept4 fail, which ends acceptLinks.
  if (listener_ >= 0) {
    ::shutdown(listener_, SHUT_RDWR);
  }
  // The acceptor is joined before the link threads so that linkThreads_ no longer grows while it
  // is iterated.
  if (acceptor_.joinable()) {
    acceptor_.join();
  }
  for (std::thread& thread : linkThreads_) {
    thread.join();
  }
  // Descriptors are closed only after every thread reading them has been joined.
  for (int socket : sockets_) {
    ::close(socket);
  }
  if (listener_ >= 0) {
    ::close(listener_);
  }
}

// The zeroed address leaves the port at 0, so the kernel picks a free port, which getsockname
// reads back. If this throws, listener_ may still hold a descriptor, which the destructor closes.
void HidHostService::start() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("the HID host cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  // The acceptor starts only after listener_ and port_ are set.
  acceptor_ = std::thread([this] { acceptLinks(); });
}

// The threshold is absolute on the shared counter: with messages_ at 10 and message 3, silentFrom_
// is 13, the third message from now. A message of 0 is treated as 1.
void HidHostService::stopReadingAt(std::uint64_t message) {
  std::lock_guard<std::mutex> lock(mutex_);
  silentFrom_ = messages_ + std::max<std::uint64_t>(message, 1);
}

std::optional<PointerPosition> HidHostService::pointer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!latest_) {
    return std::nullopt;
  }
  return latest_->pointer();
}

void HidHostService::acceptLinks() {
  for (;;) {
    // Failure here is the normal exit, caused by the destructor's shutdown of the listener.
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      return;
    }
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) {
      ::close(socket);
      return;
    }
    sockets_.push_back(socket);
    // Link ids start at 1 and are never reused.
    const std::uint64_t linkId = ++links_;
    linkThreads_.emplace_back([this, socket, linkId] { serveLink(socket, linkId); });
  }
}

bool HidHostService::silenced(std::uint64_t linkId) {
  std::unique_lock<std::mutex> lock(mutex_);
  // One counter spans all links, so the threshold counts messages across every link in arrival
  // order.
  ++messages_;
  if (!silentFrom_ || messages_ < *silentFrom_) {
    return false;
  }
  // The line is emitted without the mutex held, so other links and pointer() are not held up while
  // it is written.
  lock.unlock();
  output_.emit(ControlLine("hid-silent").number("link", linkId));
  lock.lock();
  // Nothing more is read from this link until the phone ends.
  stopping_.wait(lock, [this] { return stopped_; });
  return true;
}

void HidHostService::serveLink(int socket, std::uint64_t linkId) {
  // The newest link becomes the one pointer() reports. An older link's session stays alive through
  // this thread's shared_ptr.
  auto session = std::make_shared<HidHostSession>(output_, settings_, linkId);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_ = session;
  }
  bool unplugged = false;
  for (;;) {
    std::uint8_t header[3];
    // silenced is checked after the header is consumed, so a silenced message leaves only its
    // payload and later frames unread.
    if (!readExactly(socket, header, sizeof header) || silenced(linkId)) {
      break;
    }
    // Big-endian length: header bytes 0x01 0x02 give 258 bytes. A length of 0 gives an empty
    // payload, which readExactly accepts at once.
    std::vector<std::uint8_t> message((static_cast<std::size_t>(header[1]) << 8) | header[2]);
    if (!readExactly(socket, message.data(), message.size())) {
      break;
    }
    // Stamped once the whole payload has arrived; the pointer acceleration measures speed from
    // these times.
    const auto receivedAt = HidHostSession::Clock::now();
    if (header[0] == kSetupChannel) {
      const std::uint8_t result = session->onSetup(message.data(), message.size());
      // The answer is framed like an incoming frame: control channel, length 1, then the result
      // byte. A non-zero result ends the link after it is sent.
      const std::uint8_t answer[] = {kControlChannel, 0x00, 0x01, result};
      ::send(socket, answer, sizeof answer, MSG_NOSIGNAL);
      if (result != 0) {
        break;
      }
    } else if (header[0] == kControlChannel) {
      if (session->onControl(message.data(), message.size())) {
        // The session has already reported hid-unplugged, so hid-disconnected is not emitted for
        // this link.
        unplugged = true;
        break;
      }
    } else if (header[0] == kInterruptChannel) {
      session->onInterrupt(message.data(), message.size(), receivedAt);
    } else {
      // A frame on an unknown channel ends the link, because its length cannot be trusted to
      // realign the stream.
      output_.emit(ControlLine("hid-report-error")
                       .number("link", linkId)
                       .field("why", "frame on unknown channel " + std::to_string(header[0])));
      break;
    }
  }
  if (!unplugged) {
    output_.emit(ControlLine("hid-disconnected").number("link", linkId));
  }
  // The socket stays in sockets_; it is closed by the destructor.
  std::lock_guard<std::mutex> lock(mutex_);
  ::shutdown(socket, SHUT_RDWR);
}

}  // namespace veltramonic::phone::hid
