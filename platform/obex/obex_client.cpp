/*
 * Builds ObexClient, the thread-facing front of one OBEX session. Each operation posts a job to
 * the client's own IoWorker loop, and the ObexClientSession does the work there. The three
 * factories differ only in the connector source they give the session: forPeer consults the peer
 * map at each connect, while forConnector and forTcp return one fixed connector. Destruction shuts
 * the session down on the loop, then releases the session, then the loop.
 */
#include "platform/obex/obex_client.h"

#include <utility>

#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "platform/obex/obex_client_session.h"
#include "platform/obex/rfcomm_transport.h"
#include "platform/peer_map.h"

namespace veltramonic {
namespace platform {

namespace {

using boost::system::error_code;

// Service classes whose endpoint a peer map entry may give.
constexpr std::uint16_t kMapAccessServer = 0x1132;
constexpr std::uint16_t kPbapServer = 0x112F;

// Returns a TCP connector when the phone's peer map entry has an endpoint for exactly this
// service. Any other service, or an entry without that endpoint, falls back to RFCOMM. A map that
// cannot be read sets `error` and returns null, and the session fails the connect with that error.
std::shared_ptr<ObexConnector> connectorForPeer(std::uint64_t address,
                                                const BluetoothUuid& serviceUuid,
                                                const ObexKeepalive& keepalive, error_code& error) {
  // Read anew on every call, that is, at each connect, so a changed map applies to the next
  // connection.
  const PeerMap map = PeerMap::fromEnvironment(error);
  if (error) {
    return nullptr;
  }
  if (const PeerEndpoints* peer = map.find(address)) {
    const std::uint16_t service = shortUuid(serviceUuid);
    if (service == kMapAccessServer && peer->map) {
      return makeTcpConnector(*peer->map, keepalive);
    }
    if (service == kPbapServer && peer->pbap) {
      return makeTcpConnector(*peer->pbap, keepalive);
    }
  }
  return makeRfcommServiceConnector(address, serviceUuid);
}

}  // namespace

// `make` needs the loop's io_context, so the session is built after the loop; loop_ is declared
// first, which makes it initialised first.
ObexClient::ObexClient(
    std::function<std::shared_ptr<ObexClientSession>(boost::asio::io_context&)> make)
    : loop_(std::make_unique<IoWorker>(
          IoWorker::Options{"ObexClient", IoWorker::RunLoop::kPlain, "", true})),
      session_(make(loop_->context())) {
  // A loop ended before this client (every loop stopped at a host's exit) fails the requests in
  // hand, whose callers may wait for them: the timeouts that would end them run on the loop.
  loop_->setEndHook([weak = std::weak_ptr<ObexClientSession>(session_)] {
    // A weak pointer, so the hook does not keep the session alive after the client has released
    // it.
    if (const std::shared_ptr<ObexClientSession> session = weak.lock()) {
      session->shutdown();
    }
  });
}

std::unique_ptr<ObexClient> ObexClient::forPeer(std::uint64_t address,
                                                const ObexSettings& settings) {
  // The outer lambda takes `address` and `settings` by reference, but it runs inside the
  // constructor, before forPeer returns. The inner lambda copies what it keeps.
  return std::unique_ptr<ObexClient>(new ObexClient([&](boost::asio::io_context& context) {
    return std::make_shared<ObexClientSession>(
        context,
        [address, keepalive = settings.keepalive](const BluetoothUuid& serviceUuid,
                                                  error_code& error) {
          return connectorForPeer(address, serviceUuid, keepalive, error);
        },
        settings);
  }));
}

std::unique_ptr<ObexClient> ObexClient::forConnector(std::unique_ptr<ObexConnector> connector,
                                                     const ObexSettings& settings) {
  // Shared, so the session's connector source can hand the same connector to every connect; the
  // service UUID is ignored.
  std::shared_ptr<ObexConnector> shared = std::move(connector);
  return std::unique_ptr<ObexClient>(new ObexClient([&](boost::asio::io_context& context) {
    return std::make_shared<ObexClientSession>(
        context, [shared](const BluetoothUuid&, error_code&) { return shared; }, settings);
  }));
}

std::unique_ptr<ObexClient> ObexClient::forTcp(const boost::asio::ip::tcp::endpoint& endpoint,
                                               const ObexSettings& settings) {
  return forConnector(makeTcpConnector(endpoint, settings.keepalive), settings);
}

ObexClient::~ObexClient() {
  // The shutdown runs on the loop thread, like the posted jobs, and fails every pending request
  // there with operation_aborted.
  loop_->call([this] { session_->shutdown(); });
  // Released before the loop. Queued jobs hold their own copies of session_, so the session can
  // outlive this line until those jobs go away with the loop.
  session_.reset();
  loop_.reset();
}

void ObexClient::setDisconnectionHandler(DisconnectionHandler handler) {
  // Each job captures its own shared_ptr to the session, so a job still in the queue keeps the
  // session alive.
  loop_->post([session = session_, handler = std::move(handler)]() mutable {
    session->setDisconnectionHandler(std::move(handler));
  });
}

void ObexClient::connect(std::vector<std::uint8_t> target, const BluetoothUuid& rfcommServiceUuid,
                         ResponseHandler completion) {
  loop_->post([session = session_, target = std::move(target), rfcommServiceUuid,
               completion = std::move(completion)]() mutable {
    session->connect(std::move(target), rfcommServiceUuid, std::move(completion));
  });
}

void ObexClient::request(std::uint8_t opcode, ObexWireHeaderList headers,
                         ResponseHandler completion) {
  loop_->post([session = session_, opcode, headers = std::move(headers),
               completion = std::move(completion)]() mutable {
    session->request(opcode, std::move(headers), std::nullopt, std::move(completion));
  });
}

void ObexClient::setPath(std::uint8_t flags, ObexWireHeaderList headers,
                         ResponseHandler completion) {
  loop_->post([session = session_, flags, headers = std::move(headers),
               completion = std::move(completion)]() mutable {
    // Always the SETPATH opcode with the constants byte fixed to kSetPathConstants; only the flags
    // come from the caller.
    session->request(obex::kOpSetPath, std::move(headers),
                     ObexSetPathFields{flags, obex::kSetPathConstants}, std::move(completion));
  });
}

void ObexClient::abort(ResponseHandler completion) {
  loop_->post([session = session_, completion = std::move(completion)]() mutable {
    session->abort(std::move(completion));
  });
}

void ObexClient::disconnect(bool graceful, DoneHandler done) {
  loop_->post([session = session_, graceful, done = std::move(done)]() mutable {
    session->disconnect(graceful, std::move(done));
  });
}

// Read directly on the calling thread, not posted to the loop.
bool ObexClient::isConnected() const {
  return session_->isConnected();
}

}  // namespace platform
}  // namespace veltramonic
