/*
 * A thread-facing front over a core that lives on its own IoWorker loop: each public call is
 * posted to or run on that loop, so core state is touched only there, while stats read shared
 * counters directly. The core serves either through a listener obtained from a ListenerSource at
 * each publish or, with no source, through descriptors handed to adopt. Each accepted or adopted
 * stream becomes an ObexServerSession whose callbacks hold a weak reference to the core; they
 * forward connect and request events to the handlers and remove the session when it ends. A
 * generation counter, raised by every withdraw, makes stale accept completions and retry timers do
 * nothing.
 */
#include "platform/obex/obex_server.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <list>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

#include "core/common/logging.h"
#include "platform/obex/obex_server_session.h"
#include "platform/obex/rfcomm_transport.h"
#include "platform/peer_map.h"

namespace veltramonic {
namespace platform {

using boost::system::error_code;

// The server's state on its loop: the listener, the connected phones and the handlers.
class ObexServerCore : public std::enable_shared_from_this<ObexServerCore> {
 public:
  // Gives the listener at publish time; nullptr when none can be had.
  using ListenerSource = std::function<std::shared_ptr<ObexListener>()>;

  ObexServerCore(boost::asio::io_context& context, ListenerSource listeners,
                 const ObexSettings& settings)
      : context_(context), listeners_(std::move(listeners)), settings_(settings) {
    // Raised to at least the protocol minimum; the result is no larger than the setting's own
    // 16-bit value or that minimum, so the cast keeps it.
    settings_.maxPacketLength = static_cast<std::uint16_t>(
        std::max<std::size_t>(settings_.maxPacketLength, obex::kMinPacketLength));
  }

  void setRequestHandler(ObexServer::RequestHandler handler) { onRequest_ = std::move(handler); }
  void setClientConnectedHandler(ObexServer::ClientConnectedHandler handler) {
    onConnected_ = std::move(handler);
  }

  bool publish(std::uint32_t serviceId, std::size_t attributeCount,
               std::vector<std::uint8_t> target) {
    // Withdrawing first makes publishing again replace the listener and drop every current
    // session.
    withdraw();
    // With no listener source, publishing only enables adopt and stores the target.
    if (!listeners_) {
      VLT_LOG(kLogInfo, "service 0x%x (%zu attributes) serves the links handed over to it",
              serviceId, attributeCount);
      target_ = std::move(target);
      handOverPublished_ = true;
      return true;
    }
    std::shared_ptr<ObexListener> listener = listeners_();
    if (!listener) {
      return false;
    }
    // open reports failure with a true result; the listener is then dropped and publish returns
    // false.
    if (listener->open(context_)) {
      return false;
    }
    VLT_LOG(kLogInfo, "service 0x%x (%zu attributes) listening on %s", serviceId, attributeCount,
            listener->describe().c_str());
    listener_ = std::move(listener);
    target_ = std::move(target);
    accept();
    return true;
  }

  void withdraw() {
    // Invalidates the pending accept and retry callbacks of the listener being closed.
    ++generation_;
    handOverPublished_ = false;
    acceptRetry_.cancel();
    acceptFailing_ = false;
    if (listener_) {
      listener_->close();
      listener_.reset();
    }
    for (const std::shared_ptr<ObexServerSession>& session : sessions_) {
      session->close();
    }
    sessions_.clear();
    counters_->setLinks(0);
  }

  void shutdown() {
    // Handlers are cleared before withdraw so session callbacks still queued on the loop find
    // nothing to call.
    onRequest_ = nullptr;
    onConnected_ = nullptr;
    withdraw();
  }

  std::optional<boost::asio::ip::tcp::endpoint> localEndpoint() const {
    return listener_ ? listener_->tcpEndpoint() : std::nullopt;
  }

  std::shared_ptr<ObexServerCounters> counters() const { return counters_; }

  // A stream someone else accepted (BlueZ's RFCOMM connections) joins the links like an
  // accepted one. The descriptor is owned from the call on.
  bool adopt(int descriptor) {
    if (!handOverPublished_) {
      VLT_LOG(kLogWarning, "a link was handed over while the service is not published: closed");
      ::close(descriptor);
      return false;
    }
    // The socket's own domain and protocol are read so the generic stream protocol matches it. On
    // any failure the descriptor is closed, because ownership passed at the call.
    int domain = 0;
    int protocol = 0;
    socklen_t size = sizeof(int);
    error_code error;
    ObexStream stream(context_);
    if (::getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 ||
        ::getsockopt(descriptor, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0) {
      error = error_code(errno, boost::system::system_category());
    } else {
      stream.assign(boost::asio::generic::stream_protocol(domain, protocol), descriptor, error);
    }
    if (error) {
      VLT_LOG(kLogError, "the link handed over (descriptor %d) cannot be served: %s", descriptor,
              error.message().c_str());
      ::close(descriptor);
      return false;
    }
    serve(std::move(stream));
    return true;
  }

 private:
  void accept() {
    // Weak, so a pending accept does not keep the core alive; once the core is gone the completion
    // is dropped.
    std::weak_ptr<ObexServerCore> weak = shared_from_this();
    listener_->asyncAccept(
        [weak, generation = generation_](const error_code& error, ObexStream stream) {
          if (auto self = weak.lock()) {
            self->onAccepted(generation, error, std::move(stream));
          }
        });
  }

  void onAccepted(unsigned generation, const error_code& error, ObexStream stream) {
    if (generation != generation_ || error == boost::asio::error::operation_aborted) {
      return;  // the service was withdrawn or published again since
    }
    if (error) {
      retryAccept(error);
      return;
    }
    if (acceptFailing_) {
      acceptFailing_ = false;
      VLT_LOG(kLogInfo, "accepting on %s works again", listener_->describe().c_str());
    }
    serve(std::move(stream));
    // Re-armed after each success, so one accept is pending at a time.
    accept();
  }

  void serve(ObexStream stream) {
    // max with 1 lets a zero setting still allow one link. At the cap one link is closed before
    // the new one is added. Example: limit 4, 4 open: one closed, the new one added, 4 again.
    if (sessions_.size() >= std::max<std::size_t>(settings_.serverMaxLinks, 1)) {
      closeOldestLink();
    }
    std::weak_ptr<ObexServerCore> weak = shared_from_this();
    ObexServerSession::Callbacks callbacks;
    callbacks.onConnected = [weak] {
      if (auto self = weak.lock()) {
        if (self->onConnected_) {
          self->onConnected_();
        }
      }
    };
    callbacks.onRequest = [weak](std::vector<std::uint8_t> type, std::vector<std::uint8_t> body) {
      if (auto self = weak.lock()) {
        if (self->onRequest_) {
          self->onRequest_(std::move(type), std::move(body));
        }
      }
    };
    callbacks.onEnded = [weak](ObexServerSession* ended) {
      if (auto self = weak.lock()) {
        self->forget(ended);
      }
    };
    auto session =
        std::make_shared<ObexServerSession>(std::move(stream), settings_, target_,
                                            nextConnectionId_++, counters_, std::move(callbacks));
    sessions_.push_back(session);
    counters_->setLinks(sessions_.size());
    // Listed before start so forget can find the session whenever it ends.
    session->start();
  }

  // Running out of descriptors (or kernel memory) is passing: the listener stays, and the
  // pending phone is taken once something has been freed.
  void retryAccept(const error_code& error) {
    counters_->countAcceptFailure();
    // Only the first failure in a run is logged; the next successful accept clears the flag and
    // logs the recovery.
    if (!acceptFailing_) {
      acceptFailing_ = true;
      VLT_LOG(kLogError, "accepting on %s failed: %s; trying again every %lld ms",
              listener_->describe().c_str(), error.message().c_str(),
              static_cast<long long>(settings_.serverAcceptRetryDelay.count()));
    }
    std::weak_ptr<ObexServerCore> weak = shared_from_this();
    acceptRetry_.expires_after(settings_.serverAcceptRetryDelay);
    acceptRetry_.async_wait([weak, generation = generation_](const error_code& waited) {
      auto self = weak.lock();
      // A wait error means the timer was cancelled by withdraw; a changed generation means a newer
      // listener already has its own accept.
      if (self && !waited && generation == self->generation_) {
        self->accept();
      }
    });
  }

  // A link that never CONNECTed goes first; else the oldest, most likely left behind by a
  // phone that has come back on a new one.
  void closeOldestLink() {
    auto oldest = std::find_if(sessions_.begin(), sessions_.end(),
                               [](const auto& session) { return !session->connected(); });
    if (oldest == sessions_.end()) {
      oldest = sessions_.begin();
    }
    VLT_LOG(kLogWarning, "%zu links open, the most allowed: closing the oldest %s one",
            sessions_.size(), (*oldest)->connected() ? "connected" : "unconnected");
    (*oldest)->close();
    sessions_.erase(oldest);
    counters_->setLinks(sessions_.size());
  }

  void forget(ObexServerSession* ended) {
    // Matched by raw pointer. A session already removed by withdraw or closeOldestLink is not
    // found, and nothing changes.
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [ended](const auto& session) { return session.get() == ended; });
    if (it != sessions_.end()) {
      sessions_.erase(it);
      counters_->setLinks(sessions_.size());
    }
  }

  boost::asio::io_context& context_;
  const ListenerSource listeners_;
  ObexSettings settings_;
  ObexServer::RequestHandler onRequest_;
  ObexServer::ClientConnectedHandler onConnected_;
  std::shared_ptr<ObexListener> listener_;
  std::vector<std::uint8_t> target_;
  // In the order they were accepted.
  std::list<std::shared_ptr<ObexServerSession>> sessions_;
  const std::shared_ptr<ObexServerCounters> counters_ = std::make_shared<ObexServerCounters>();
  boost::asio::steady_timer acceptRetry_{context_};
  bool acceptFailing_ = false;
  std::uint32_t nextConnectionId_ = 1;
  unsigned generation_ = 0;  // of the listener: accepts from an earlier one are dropped
  bool handOverPublished_ = false;
};

namespace {

// The peer map is read at every publish. A configured mns address gives a TCP listener; otherwise
// an RFCOMM listener on channel 0 is used.
std::shared_ptr<ObexListener> listenerForPeer(std::uint64_t address) {
  error_code error;
  const PeerMap map = PeerMap::fromEnvironment(error);
  if (error) {
    return nullptr;  // logged as a configuration error; publish fails
  }
  const PeerEndpoints* peer = map.find(address);
  if (peer != nullptr && peer->mns) {
    return makeTcpListener(*peer->mns);
  }
  return makeRfcommListener(0);
}

}  // namespace

// The loop is built first and the core is made on its context. The counters pointer is kept so
// stats never have to wait for the loop.
ObexServer::ObexServer(
    std::function<std::shared_ptr<ObexServerCore>(boost::asio::io_context&)> make)
    : loop_(std::make_unique<IoWorker>(
          IoWorker::Options{"ObexServer", IoWorker::RunLoop::kPlain, "", true})),
      core_(make(loop_->context())),
      counters_(core_->counters()) {}

std::unique_ptr<ObexServer> ObexServer::forPeer(std::uint64_t address,
                                                const ObexSettings& settings) {
  // Capturing by reference is sound because make runs inside the constructor, before forPeer
  // returns.
  return std::unique_ptr<ObexServer>(new ObexServer([&](boost::asio::io_context& context) {
    return std::make_shared<ObexServerCore>(
        context, [address] { return listenerForPeer(address); }, settings);
  }));
}

std::unique_ptr<ObexServer> ObexServer::forListener(std::unique_ptr<ObexListener> listener,
                                                    const ObexSettings& settings) {
  // Shared so the source hands the same listener back at every publish.
  std::shared_ptr<ObexListener> shared = std::move(listener);
  return std::unique_ptr<ObexServer>(new ObexServer([&](boost::asio::io_context& context) {
    return std::make_shared<ObexServerCore>(
        context, [shared] { return shared; }, settings);
  }));
}

std::unique_ptr<ObexServer> ObexServer::forHandOver(const ObexSettings& settings) {
  return std::unique_ptr<ObexServer>(new ObexServer([&](boost::asio::io_context& context) {
    return std::make_shared<ObexServerCore>(context, nullptr, settings);
  }));
}

std::unique_ptr<ObexServer> ObexServer::forTcp(const boost::asio::ip::tcp::endpoint& endpoint,
                                               const ObexSettings& settings) {
  return forListener(makeTcpListener(endpoint, settings.keepalive), settings);
}

// The core is shut down on its loop, then released, then the loop is stopped, so no handler runs
// after the destructor.
ObexServer::~ObexServer() {
  loop_->call([this] { core_->shutdown(); });
  core_.reset();
  loop_.reset();
}

void ObexServer::setRequestHandler(RequestHandler handler) {
  // Posted without waiting; the core is captured by value so it stays alive until the task runs.
  loop_->post([core = core_, handler = std::move(handler)]() mutable {
    core->setRequestHandler(std::move(handler));
  });
}

void ObexServer::setClientConnectedHandler(ClientConnectedHandler handler) {
  loop_->post([core = core_, handler = std::move(handler)]() mutable {
    core->setClientConnectedHandler(std::move(handler));
  });
}

bool ObexServer::publish(std::uint32_t serviceId,
                         const std::map<std::uint32_t, std::vector<std::uint8_t>>& attributes,
                         std::vector<std::uint8_t> target) {
  // call returns the lambda's result, so it completes before publish returns; that is what allows
  // target to be captured by reference and moved from.
  return loop_->call([this, serviceId, count = attributes.size(), &target] {
    return core_->publish(serviceId, count, std::move(target));
  });
}

bool ObexServer::adopt(int socketDescriptor) {
  return loop_->call([this, socketDescriptor] { return core_->adopt(socketDescriptor); });
}

void ObexServer::withdraw() {
  loop_->call([this] { core_->withdraw(); });
}

std::optional<boost::asio::ip::tcp::endpoint> ObexServer::localEndpoint() const {
  return loop_->call([this] { return core_->localEndpoint(); });
}

// Reads the shared counters on the calling thread, without going through the loop.
ObexServerStats ObexServer::stats() const {
  return counters_->snapshot();
}

bool ObexServer::waitForStats(const ObexServerStatsCondition& condition,
                              std::chrono::steady_clock::duration bound) const {
  return counters_->waitUntil(condition, bound);
}

}  // namespace platform
}  // namespace veltramonic
