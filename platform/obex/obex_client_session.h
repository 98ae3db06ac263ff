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
  void connect(std::vector<std::uint8_t> target, const BluetoothUuid& serviceUuid,
               ResponseHandler handler);
  void request(std::uint8_t opcode, ObexWireHeaderList headers,
               std::optional<ObexSetPathFields> setPath, ResponseHandler handler);
  void abort(ResponseHandler handler);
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
    kDisconnecting,  // DISCONNECT queued or sent
  };

  struct Pending {
    std::unique_ptr<ObexClientExchange> exchange;
    ResponseHandler handler;
    // The request is one of ours (CONNECT, ABORT, DISCONNECT), not the caller's: a caller's
    // abort() does not apply to it.
    bool internal = false;
  };

  void onTransport(unsigned attempt, const boost::system::error_code& error, ObexStream stream);
  void onConnectTimer(unsigned attempt, const boost::system::error_code& error);
  void onConnectResponse(ObexRequestResult response);
  void onPacket(const std::uint8_t* data, std::size_t size);
  void onLinkClosed(const boost::system::error_code& error);

  std::unique_ptr<ObexClientExchange> makeExchange(std::uint8_t opcode, ObexWireHeaderList headers,
                                                   std::optional<ObexSetPathFields> setPath,
                                                   boost::system::error_code& error);
  void enqueue(Pending pending, bool first);
  void startNext();
  void send(ObexOutgoingPacket packet);
  // Moves every request out (the one on the wire and the queued ones) so that their handlers
  // can be called once the session's state is settled.
  std::vector<Pending> takePending();
  static void notify(std::vector<Pending> failed, const boost::system::error_code& error);
  void closeLink();
  // Back to idle: the connect timer, a transport being opened and the link all go.
  void dropTransport();
  // By value: the error may belong to a request this ends.
  void loseLink(boost::system::error_code error);
  void failConnect(const boost::system::error_code& error);

  boost::asio::io_context& context_;
  const ConnectorSource connectors_;
  const ObexSettings settings_;
  boost::asio::steady_timer connectTimer_;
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
  std::optional<Pending> active_;  // the request whose packets are on the wire
  std::deque<Pending> queue_;      // requests not started yet
  bool awaiting_ = false;          // a request packet is out and its response not yet in
  unsigned orphanResponses_ = 0;   // responses still due to requests already ended
  bool shutDown_ = false;
};

}  // namespace platform
}  // namespace veltramonic
