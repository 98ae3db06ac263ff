#include "tools/phone/obex_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "tools/phone/fault_relay.h"
#include "tools/phone/openobex_link.h"

namespace veltramonic::phone {

ObexListener::ObexListener(std::string service, ObexSessionFactory factory, ControlOutput& output,
                           std::uint16_t port)
    : service_(std::move(service)), factory_(std::move(factory)), output_(output) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    throw std::system_error(errno, std::generic_category(), "socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // On every listener, so that its links inherit it: a phone started again on this port is
  // not kept out by the links this one leaves in TIME_WAIT when it is killed.
  const int reuse = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  socklen_t size = sizeof address;
  // The port of a phone that was just killed stays taken until the PC closes its side of the
  // old links: a phone started again there waits for it, a bounded while.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto bound = [&] {
    return bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  };
  bool isBound = bound();
  while (!isBound && port != 0 && errno == EADDRINUSE &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    isBound = bound();
  }
  if (!isBound || listen(listener_, 8) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const int error = errno;
    close(listener_);
    throw std::system_error(error, std::generic_category(),
                            "listen on 127.0.0.1:" + std::to_string(port));
  }
  port_ = ntohs(address.sin_port);
}

void ObexListener::start() {
  std::thread([this] { acceptLoop(); }).detach();
}

void ObexListener::acceptLoop() {
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      output_.emit(ControlLine("accept-failed").field("service", service_).number("errno", errno));
      return;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::uint64_t linkId = nextLinkId_++;
    std::thread([this, fd, linkId] { serveLink(fd, linkId); }).detach();
  }
}

void ObexListener::serveLink(int fd, std::uint64_t linkId) {
  output_.emit(
      ControlLine("link").field("service", service_).number("link", linkId).field("event", "open"));
  LinkOutcome outcome = LinkOutcome::kFailed;
  {
    FaultRelay relay(service_, linkId, faults_, output_);
    const int serverFd = relay.start(fd);
    if (serverFd >= 0) {
      const std::unique_ptr<ObexSession> session = factory_(linkId);
      {
        OpenObexServerLink link(serverFd, *session);
        outcome = link.run();
      }
      close(serverFd);
      relay.finish();
      session->linkClosed();
    } else {
      close(fd);
    }
  }
  output_.emit(ControlLine("link")
                   .field("service", service_)
                   .number("link", linkId)
                   .field("event", "closed")
                   .field("how", linkOutcomeName(outcome)));
}

}  // namespace veltramonic::phone
