#pragma once

// The state of one OBEX client, living on its event loop: the transport being opened, the
// CONNECT, then requests one at a time (later ones wait in a queue), ABORT and DISCONNECT.
// ObexClient is the thread-safe face; everything here runs on the loop thread only.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/bluetooth/bluetooth_uuid.h"
#include "platform/obex/obex_client_exchange.h"
#include "platform/obex/obex_link.h"
#include "platform/obex/obex_request_result.h"
#include "platform/obex/obex_settings.h"
#include "platform/obex/obex_transport.h"
#include "platform/obex/obex_wire_header.h"

namespace veltramonic {
namespace platform {

class ObexClientSession : public std::enable_shared_from_this<ObexClientSession> {
 public:
  using ResponseHandler = std::function<void(ObexRequestResult)>;
  using DoneHandler = std::function<void(boost::system::error_code)>;
  using DisconnectionHandler = std::function<void(boost::system::error_code)>;
  // Chooses the transport for a connect to the given RFCOMM service; sets `error` and returns
  // nothing when none can be chosen.
  using ConnectorSource = std::function<std::shared_ptr<ObexConnector>(
      const BluetoothUuid& serviceUuid, boost::system::error_code& error)>;

  ObexClientSession(boost::asio::io_context& context, ConnectorSource connectors,
                    const ObexSettings& settings);

  void setDisconnectionHandler(DisconnectionHandler handler);
  // While a disconnect is under way the connect waits for it and then takes effect.
  void connect(std::vector<std::uint8_t> target, const BluetoothUuid& serviceUuid,
               ResponseHandler handler);
  void request(std::uint8_t opcode, ObexWireHeaderList headers,
               std::optional<ObexSetPathFields> setPath, ResponseHandler handler);
  void abort(ResponseHandler handler);
  // Graceful: ABORT of an operation left open, then DISCONNECT, then the link closes, all
  // within settings.closeTimeout. Not graceful: the link closes at once. `done` runs once the
  // link is closed (with the error when the peer did not answer in time).
  void disconnect(bool graceful, DoneHandler done);
  // Ends everything at once for the owner's destruction: pending handlers get
  // operation_aborted, no event is raised, and nothing is called afterwards.
  void shutdown();

  bool isConnected() const { return connected_.load(); }

 private:
  enum class State {
    kIdle,
    kOpening,     // the transport is being opened
    kConnecting,  // CONNECT sent
    kConnected,
    kDisconnecting,  // ABORT and DISCONNECT queued or sent
  };

  struct Pending {
    std::unique_ptr<ObexClientExchange> exchange;
    ResponseHandler handler;
    // The request is one of ours (CONNECT, ABORT, DISCONNECT), not the caller's: a caller's
    // abort() does not apply to it, and no request bound runs for it.
    bool internal = false;
    // An ABORT for an operation whose answer is still due: not needed if that answer ends it.
    bool abortsIfStillOpen = false;
  };

  struct QueuedConnect {
    std::vector<std::uint8_t> target;
    BluetoothUuid serviceUuid;
    ResponseHandler handler;
  };

  void onTransport(unsigned attempt, const boost::system::error_code& error, ObexStream stream);
  void onConnectTimer(unsigned attempt, const boost::system::error_code& error);
  void onConnectResponse(ObexRequestResult response);
  void onPacket(const std::uint8_t* data, std::size_t size);
  void onLinkClosed(const boost::system::error_code& error);
  void onRequestTimer(std::uint64_t serial, const boost::system::error_code& error);
  void onCloseTimer(unsigned attempt, const boost::system::error_code& error);

  std::unique_ptr<ObexClientExchange> makeExchange(std::uint8_t opcode, ObexWireHeaderList headers,
                                                   std::optional<ObexSetPathFields> setPath,
                                                   boost::system::error_code& error);
  // ABORT or DISCONNECT: only the Connection Id goes with them, so building them cannot fail;
  // if it ever did, the link is dropped rather than the request left unsent.
  bool enqueueOwn(std::uint8_t opcode, ResponseHandler handler, bool first,
                  bool abortsIfStillOpen = false);
  void enqueue(Pending pending, bool first);
  void startNext();
  void send(ObexOutgoingPacket packet);
  bool awaiting() const;
  // Ends the caller's request on the wire with `error` and sends ABORT ahead of the queue.
  void abortActive(const boost::system::error_code& error);
  // Moves every request out (the one on the wire and the queued ones) so that their handlers
  // can be called once the session's state is settled.
  std::vector<Pending> takePending();
  static void notify(std::vector<Pending> failed, const boost::system::error_code& error);
  // The one way back to idle: the timers, a transport being opened and the link all go, and
  // with them the connection's state (connected, Connection Id, answers still due).
  void returnToIdle();
  // By value: the error may belong to a request this ends.
  void loseLink(boost::system::error_code error);
  void failConnect(const boost::system::error_code& error);
  void finishDisconnect(const boost::system::error_code& error);

  boost::asio::io_context& context_;
  const ConnectorSource connectors_;
  const ObexSettings settings_;
  boost::asio::steady_timer connectTimer_;
  boost::asio::steady_timer requestTimer_;  // bounds the caller's request on the wire
  boost::asio::steady_timer closeTimer_;    // bounds a graceful disconnect
  DisconnectionHandler onDisconnected_;
  std::shared_ptr<ObexConnector> connector_;
  std::shared_ptr<ObexLink> link_;
  State state_ = State::kIdle;
  std::atomic<bool> connected_{false};
  unsigned attempt_ = 0;
  std::vector<std::uint8_t> target_;
  ResponseHandler connectHandler_;
  std::optional<std::uint32_t> connectionId_;
  std::size_t packetLength_ = obex::kMinPacketLength;
  std::optional<Pending> active_;   // the request whose packets are on the wire
  std::uint64_t activeSerial_ = 0;  // which caller request the request timer is for
  std::deque<Pending> queue_;       // requests not started yet
  unsigned orphanResponses_ = 0;    // responses still due to requests already ended
  std::vector<DoneHandler> disconnectDone_;
  std::optional<QueuedConnect> queuedConnect_;  // waits for the disconnect under way
  bool shutDown_ = false;
};

}  // namespace platform
}  // namespace veltramonic
