#pragma once

// The OBEX server engine: one published service on the PC that phones connect to (the MAP
// notification server, MNS). The library's OBEX server adapter sits on it.
//
// It listens once published, accepts each phone's transport, answers CONNECT for its target
// only (with a Connection Id and a Who header naming the target; another target is refused
// with Forbidden), and hands every complete PUT (however many packets it took) to the request
// handler as two byte vectors: the Type header's value as received and the body. It answers
// DISCONNECT and ABORT with Success, a SETPATH to its root with Success and any other with
// Not Found, GET with Not Implemented, a malformed request with Bad Request, and a PUT larger
// than the body limit with Requested Entity Too Large.
//
// Phones are not trusted: the limits in ObexSettings ("Server side") bound the links, the time
// each may stay idle or spend on one packet, the answers queued for a link that does not read
// them and the bodies buffered across all links; a failing accept is retried, never given up.
//
// Threads: like ObexClient, an event loop thread of its own ("ObexServer"); handlers run on it.

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/common/io_worker.h"
#include "platform/obex/obex_server_stats.h"
#include "platform/obex/obex_settings.h"
#include "platform/obex/obex_transport.h"

namespace veltramonic {
namespace platform {

class ObexServerCore;

class ObexServer {
 public:
  using RequestHandler =
      std::function<void(std::vector<std::uint8_t> type, std::vector<std::uint8_t> body)>;
  using ClientConnectedHandler = std::function<void()>;

  // The PC's service for a phone: the mns= listen address of the phone's peer map entry
  // (platform/peer_map.h), else RFCOMM on a free channel. Decided at each publish.
  static std::unique_ptr<ObexServer> forPeer(std::uint64_t address, const ObexSettings& settings);
  // A fixed listen address: TCP (port 0 picks a free port, see localEndpoint) or RFCOMM
  // (makeRfcommListener).
  static std::unique_ptr<ObexServer> forListener(std::unique_ptr<ObexListener> listener,
                                                 const ObexSettings& settings);
  // No listener: the links are accepted elsewhere (by BlueZ, for a profile registered over
  // D-Bus) and handed over with adopt.
  static std::unique_ptr<ObexServer> forHandOver(const ObexSettings& settings);
  static std::unique_ptr<ObexServer> forTcp(const boost::asio::ip::tcp::endpoint& endpoint,
                                            const ObexSettings& settings);

  // Withdraws the service and drops every phone; no handler runs afterwards.
  ~ObexServer();

  ObexServer(const ObexServer&) = delete;
  ObexServer& operator=(const ObexServer&) = delete;

  // Set them before publish.
  void setRequestHandler(RequestHandler handler);
  void setClientConnectedHandler(ClientConnectedHandler handler);

  // Starts listening for phones that CONNECT to `target` (the OBEX target UUID's 16 bytes, e.g.
  // the MNS target bb582b41-...); an empty target serves CONNECTs without one. `serviceId` (the
  // SDP service class, 0x1133 for MNS) and `attributes` (SDP attribute id to encoded value)
  // describe the service record; they are logged, and not yet registered with BlueZ, so a
  // phone finds an RFCOMM service only by its channel. Returns whether phones can now connect;
  // false with a log line when listening failed. Publishing again replaces the service.
  bool publish(std::uint32_t serviceId,
               const std::map<std::uint32_t, std::vector<std::uint8_t>>& attributes,
               std::vector<std::uint8_t> target);
  // Stops listening and drops every connected phone.
  void withdraw();

  // Serves a connected stream socket accepted elsewhere exactly like one the listener accepted
  // (the same limits, CONNECT and requests). The descriptor is owned from the call on; false
  // (and the descriptor closed) when the service is not published or it is no stream socket.
  // Any thread.
  bool adopt(int socketDescriptor);

  // The TCP address being listened on (the chosen port when 0 was asked for); empty when not
  // published or not on TCP.
  std::optional<boost::asio::ip::tcp::endpoint> localEndpoint() const;

  // What the peers make the server hold right now, and the most they ever did. Any thread;
  // it does not wait for the server's loop.
  ObexServerStats stats() const;
  // Waits, at most `bound`, until the counts meet `condition`: for whoever must know that the
  // server has taken in bytes, let a link go or given up a body, without polling.
  bool waitForStats(const ObexServerStatsCondition& condition,
                    std::chrono::steady_clock::duration bound) const;

 private:
  explicit ObexServer(
      std::function<std::shared_ptr<ObexServerCore>(boost::asio::io_context&)> make);

  // Declared first: destroyed last, after the core has been shut down and released.
  std::unique_ptr<IoWorker> loop_;
  std::shared_ptr<ObexServerCore> core_;
  std::shared_ptr<ObexServerCounters> counters_;
};

}  // namespace platform
}  // namespace veltramonic
