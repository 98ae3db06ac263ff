#include "platform/obex/obex_server.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <set>
#include <utility>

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
    settings_.maxPacketLength = static_cast<std::uint16_t>(
        std::max<std::size_t>(settings_.maxPacketLength, obex::kMinPacketLength));
  }

  void setRequestHandler(ObexServer::RequestHandler handler) { onRequest_ = std::move(handler); }
  void setClientConnectedHandler(ObexServer::ClientConnectedHandler handler) {
    onConnected_ = std::move(handler);
  }

  bool publish(std::uint32_t serviceId, std::size_t attributeCount,
               std::vector<std::uint8_t> target) {
    withdraw();
    std::shared_ptr<ObexListener> listener = listeners_();
    if (!listener) {
      return false;
    }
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
    ++generation_;
    if (listener_) {
      listener_->close();
      listener_.reset();
    }
    for (const std::shared_ptr<ObexServerSession>& session : sessions_) {
      session->close();
    }
    sessions_.clear();
  }

  void shutdown() {
    onRequest_ = nullptr;
    onConnected_ = nullptr;
    withdraw();
  }

  std::optional<boost::asio::ip::tcp::endpoint> localEndpoint() const {
    return listener_ ? listener_->tcpEndpoint() : std::nullopt;
  }

 private:
  void accept() {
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
      VLT_LOG(kLogError, "accepting on %s failed: %s; no more phones are taken",
              listener_->describe().c_str(), error.message().c_str());
      return;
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
        for (auto it = self->sessions_.begin(); it != self->sessions_.end(); ++it) {
          if (it->get() == ended) {
            self->sessions_.erase(it);
            break;
          }
        }
      }
    };
    auto session = std::make_shared<ObexServerSession>(std::move(stream), settings_, target_,
                                                       nextConnectionId_++, std::move(callbacks));
    sessions_.insert(session);
    session->start();
    accept();
  }

  boost::asio::io_context& context_;
  const ListenerSource listeners_;
  ObexSettings settings_;
  ObexServer::RequestHandler onRequest_;
  ObexServer::ClientConnectedHandler onConnected_;
  std::shared_ptr<ObexListener> listener_;
  std::vector<std::uint8_t> target_;
  std::set<std::shared_ptr<ObexServerSession>> sessions_;
  std::uint32_t nextConnectionId_ = 1;
  unsigned generation_ = 0;  // of the listener: accepts from an earlier one are dropped
};

namespace {

std::shared_ptr<ObexListener> listenerForPeer(std::uint64_t address) {
  PeerMap map;
  try {
    map = PeerMap::fromEnvironment();
  } catch (const PeerMapError& problem) {
    VLT_LOG(kLogError, "%s", problem.what());
    return nullptr;
  }
  const PeerEndpoints* peer = map.find(address);
  if (peer != nullptr && peer->mns) {
    return makeTcpListener(*peer->mns);
  }
  return makeRfcommListener(0);
}

}  // namespace

ObexServer::ObexServer(
    std::function<std::shared_ptr<ObexServerCore>(boost::asio::io_context&)> make)
    : loop_(std::make_unique<IoWorker>(
          IoWorker::Options{"ObexServer", IoWorker::RunLoop::kPlain, "", true})),
      core_(make(loop_->context())) {}

std::unique_ptr<ObexServer> ObexServer::forPeer(std::uint64_t address,
                                                const ObexSettings& settings) {
  return std::unique_ptr<ObexServer>(new ObexServer([&](boost::asio::io_context& context) {
    return std::make_shared<ObexServerCore>(
        context, [address] { return listenerForPeer(address); }, settings);
  }));
}

std::unique_ptr<ObexServer> ObexServer::forListener(std::unique_ptr<ObexListener> listener,
                                                    const ObexSettings& settings) {
  std::shared_ptr<ObexListener> shared = std::move(listener);
  return std::unique_ptr<ObexServer>(new ObexServer([&](boost::asio::io_context& context) {
    return std::make_shared<ObexServerCore>(
        context, [shared] { return shared; }, settings);
  }));
}

std::unique_ptr<ObexServer> ObexServer::forTcp(const boost::asio::ip::tcp::endpoint& endpoint,
                                               const ObexSettings& settings) {
  return forListener(makeTcpListener(endpoint, settings.keepalive), settings);
}

ObexServer::~ObexServer() {
  loop_->call([this] { core_->shutdown(); });
  core_.reset();
  loop_.reset();
}

void ObexServer::setRequestHandler(RequestHandler handler) {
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
  return loop_->call([this, serviceId, count = attributes.size(), &target] {
    return core_->publish(serviceId, count, std::move(target));
  });
}

void ObexServer::withdraw() {
  loop_->call([this] { core_->withdraw(); });
}

std::optional<boost::asio::ip::tcp::endpoint> ObexServer::localEndpoint() const {
  return loop_->call([this] { return core_->localEndpoint(); });
}

}  // namespace platform
}  // namespace veltramonic
