/*
 * Public calls only append a Job to a mutex-guarded deque and wake the worker thread. That one
 * thread runs the jobs in order and is the only code that touches the socket and the OBEX client.
 * Each connect, send and disconnect outcome is reported as a line on the control output. Before a
 * connect or a send, the worker peeks at the socket so that a link the PC has closed is dropped
 * first.
 */
#include "tools/phone/map/mns_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tools/phone/map/app_parameters.h"
#include "tools/phone/openobex_link.h"

namespace veltramonic::phone::map {
namespace {

// bb582b41-420c-11db-b0de-0800200c9a66: the MAP message notification service.
const std::vector<std::uint8_t> kMnsTarget = {0xbb, 0x58, 0x2b, 0x41, 0x42, 0x0c, 0x11, 0xdb,
                                              0xb0, 0xde, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};

// A TCP connection to IPv4 "address:port" within `patience`; -1 on failure (errno set).
int connectTo(const std::string& endpoint, std::chrono::milliseconds patience) {
  const std::size_t colon = endpoint.rfind(':');
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (colon == std::string::npos ||
      inet_pton(AF_INET, endpoint.substr(0, colon).c_str(), &address.sin_addr) != 1) {
    errno = EINVAL;
    return -1;
  }
  try {
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoul(endpoint.substr(colon + 1))));
  } catch (const std::exception&) {
    errno = EINVAL;
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return -1;
  }
  // The socket is non-blocking, so connect usually fails with EINPROGRESS, and the wait happens in
  // the poll below.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    pollfd watched{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // Writable within the patience with SO_ERROR at zero means connected. A poll that times out
    // leaves error at 0, so errno becomes ETIMEDOUT.
    if (poll(&watched, 1, static_cast<int>(patience.count())) != 1 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      close(fd);
      errno = error != 0 ? error : ETIMEDOUT;
      return -1;
    }
  }
  const int on = 1;
  // Turns Nagle's algorithm off, so each small OBEX packet leaves at once instead of waiting for
  // an acknowledgement.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

MnsClient::MnsClient(std::uint8_t masInstanceId, std::chrono::milliseconds patience,
                     ControlOutput& output)
    : masInstanceId_(masInstanceId), patience_(patience), output_(output) {
  worker_ = std::thread([this] { work(); });
}

MnsClient::~MnsClient() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // This is set under the lock so that the worker's wait predicate sees it. The worker then
    // returns even if jobs are still queued, and join waits for the job in progress.
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
  if (fd_ >= 0) {
    close(fd_);
  }
}

void MnsClient::setEndpoint(const std::string& endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  endpoint_ = endpoint;
}

std::string MnsClient::endpoint() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return endpoint_;
}

void MnsClient::connect() {
  enqueue(Job{Job::kConnect, "", "", ""});
}

void MnsClient::send(std::string type, std::string handle, std::string xml) {
  enqueue(Job{Job::kSend, std::move(type), std::move(handle), std::move(xml)});
}

void MnsClient::disconnect() {
  enqueue(Job{Job::kDisconnect, "", "", ""});
}

void MnsClient::enqueue(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void MnsClient::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) {
        return;
      }
      // The job is moved out under the lock but run after the lock is released, so callers can
      // enqueue while a slow connect or PUT is under way.
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    switch (job.kind) {
      case Job::kConnect:
        doConnect();
        break;
      case Job::kSend:
        doSend(job);
        break;
      case Job::kDisconnect:
        doDisconnect("asked");
        break;
    }
  }
}

// Whether the PC has closed the link since the last exchange (its server dropped us, or the PC
// went away): a registered phone then calls again rather than losing the next report.
bool MnsClient::linkClosedByPeer() const {
  char probe = 0;
  // A one-byte peek that never blocks. A result of 0 means the PC closed its side, and an error
  // other than would-block means the socket is broken; waiting data or nothing to read counts as
  // open.
  const ssize_t peeked = recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void MnsClient::doConnect() {
  // A stale link is torn down first, so that a connect job really dials again instead of returning
  // early.
  if (client_ && linkClosedByPeer()) {
    doDisconnect("closed-by-pc");
  }
  if (client_) {
    return;
  }
  const std::string where = endpoint();
  if (where.empty()) {
    output_.emit(ControlLine("mns").field("event", "failed").field("why", "no-endpoint"));
    return;
  }
  fd_ = connectTo(where, patience_);
  if (fd_ < 0) {
    output_.emit(ControlLine("mns")
                     .field("event", "failed")
                     .field("endpoint", where)
                     .number("errno", static_cast<std::uint64_t>(errno)));
    return;
  }
  client_ = std::make_unique<OpenObexClient>(fd_, patience_);
  const OpenObexClient::Answer answer = client_->connect(kMnsTarget);
  // Any reply other than a finished 0x20 counts as a failed connect. The client is destroyed
  // before its descriptor is closed.
  if (answer.outcome != LinkOutcome::kFinished || answer.code != 0x20) {
    output_.emit(ControlLine("mns")
                     .field("event", "failed")
                     .field("endpoint", where)
                     .field("outcome", linkOutcomeName(answer.outcome))
                     .hex("rsp", answer.code, 2));
    client_.reset();
    close(fd_);
    fd_ = -1;
    return;
  }
  output_.emit(ControlLine("mns").field("event", "connected").field("endpoint", where));
}

void MnsClient::doSend(const Job& job) {
  if (client_ && linkClosedByPeer()) {
    doDisconnect("closed-by-pc");
    // This is one reconnect attempt; if it fails, client_ stays empty and the report is dropped
    // just below.
    doConnect();
  }
  if (!client_) {
    output_.emit(ControlLine("event-dropped")
                     .field("type", job.type)
                     .field("handle", job.handle)
                     .field("why", "mns-not-connected"));
    return;
  }
  const std::vector<std::uint8_t> parameters =
      ApplicationParameters().put(tag::kMasInstanceId, masInstanceId_, 1).encode();
  const std::vector<std::uint8_t> body(job.xml.begin(), job.xml.end());
  const OpenObexClient::Answer answer = client_->put("x-bt/MAP-event-report", parameters, body);
  output_.emit(ControlLine("event-sent")
                   .field("type", job.type)
                   .field("handle", job.handle)
                   .field("outcome", linkOutcomeName(answer.outcome))
                   .hex("rsp", answer.code, 2));
  if (answer.outcome != LinkOutcome::kFinished) {
    // After this, client_ is empty, so later reports are dropped as not connected until another
    // connect job arrives.
    doDisconnect("link-lost");
  }
}

void MnsClient::doDisconnect(const char* why) {
  if (!client_) {
    return;
  }
  // Only a disconnect that was asked for sends an OBEX DISCONNECT; after a closed or lost link the
  // socket is just closed.
  if (std::string(why) == "asked") {
    client_->disconnect();
  }
  client_.reset();
  close(fd_);
  fd_ = -1;
  output_.emit(ControlLine("mns").field("event", "disconnected").field("why", why));
}

}  // namespace veltramonic::phone::map
