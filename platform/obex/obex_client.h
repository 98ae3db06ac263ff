#pragma once

// The OBEX client engine: one OBEX session toward one phone service (MAP message access, PBAP),
// over RFCOMM, TCP or a stream handed in. It is what the library's OBEX client adapter sits
// on: the adapter posts a job that starts an operation here and fulfils a promise from the
// completion.
//
// Threads. Each client owns an event loop thread ("ObexClient"). Every operation may be called
// from any thread: it is queued to the loop and returns at once. Completions and the
// disconnection event run on the loop thread, one at a time. Requests wait for each other:
// one is on the wire at a time, later ones start when it has ended. A completion may call the
// client again (the call is queued), but must not wait for another completion of the same
// client: that one would run on the thread it is blocking.
//
// Requests. Headers are (identifier, value) pairs in the three value kinds (ObexWireHeader). Text
// headers (Name, Description) come already encoded by the caller: UTF-16BE with the
// terminating NUL pair; a Name of only the NUL pair goes out as the empty Name (01 00 03).
// The body travels as Body (0x48) or End-of-Body (0x49) headers in the same list, of any size:
// the client cuts it into packets of the negotiated size, non-body headers first, and waits
// for Continue between packets. A GET whose answer is Continue is followed by further GETs
// until the final answer; the response's body is every body header received, joined. The
// Connection Id the peer gave at CONNECT is sent first in every request packet.
//
// Failures. Every wait is bounded by the inactivity timeout (ObexSettings); a silent or
// vanished peer fails the request, drops the link and raises the disconnection event. See
// ObexRequestResult for the error of each kind of failure.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/common/io_worker.h"
#include "platform/bluetooth/bluetooth_uuid.h"
#include "platform/obex/obex_packet.h"
#include "platform/obex/obex_request_result.h"
#include "platform/obex/obex_settings.h"
#include "platform/obex/obex_transport.h"
#include "platform/obex/obex_wire_header.h"

namespace veltramonic {
namespace platform {

class ObexClientSession;

class ObexClient {
 public:
  using ResponseHandler = std::function<void(ObexRequestResult)>;
  using DoneHandler = std::function<void(boost::system::error_code)>;
  // The link ended without being asked to: ObexErrors::TransportDisconnected when the peer
  // went away, boost::asio::error::timed_out when it stopped answering, ObexErrors::ParseFailure
  // when it broke the protocol. Not raised for disconnect() nor for a failed connect.
  using DisconnectionHandler = std::function<void(boost::system::error_code)>;

  // A phone by Bluetooth address (48 bits, the first printed byte most significant). At each
  // connect the peer map (platform/peer_map.h) decides the transport: the TCP endpoint of the
  // service in the phone's entry (map= for the MAP access service 0x1132, pbap= for the PBAP
  // server 0x112F), else RFCOMM with the channel found by SDP. A map that cannot be read or is
  // malformed fails the connect with ConfigurationErrors::FileUnreadable or FileMalformed.
  static std::unique_ptr<ObexClient> forPeer(std::uint64_t address, const ObexSettings& settings);
  // A fixed transport: OBEX over TCP (the emulated phone, interop peers), an RFCOMM channel, a
  // stream handed in (makeAdoptingConnector); the service UUID given to connect is not used.
  static std::unique_ptr<ObexClient> forConnector(std::unique_ptr<ObexConnector> connector,
                                                  const ObexSettings& settings);
  static std::unique_ptr<ObexClient> forTcp(const boost::asio::ip::tcp::endpoint& endpoint,
                                            const ObexSettings& settings);

  // Ends the session at once: pending completions run with operation_aborted before the
  // destructor returns, no event is raised, nothing is called afterwards. May be called from
  // a completion or event of this client.
  ~ObexClient();

  ObexClient(const ObexClient&) = delete;
  ObexClient& operator=(const ObexClient&) = delete;

  // Set it before connect; later events go to the handler set last.
  void setDisconnectionHandler(DisconnectionHandler handler);

  // Opens the transport and sends CONNECT: version 0x10, flags 0, our maximum packet length
  // (0xFFFF by default) and a Target header holding `target` (none when it is empty). The
  // answer's maximum, if smaller, becomes the packet size; its Connection Id is kept for
  // every later request. A final Success connects; any other answer is handed over as
  // received, and the transport is closed.
  void connect(std::vector<std::uint8_t> target, const BluetoothUuid& rfcommServiceUuid,
               ResponseHandler completion);

  // PUT (0x02/0x82), GET (0x03/0x83) or SETPATH (0x85, flags 0x02: one folder down, never
  // created, constants 0). The final bit of `opcode` is not looked at: the last packet of the
  // request carries it. Only while connected.
  void request(std::uint8_t opcode, ObexWireHeaderList headers, ResponseHandler completion);
  // SETPATH with explicit flags (obex::kSetPathBackup for "..", obex::kSetPathDontCreate).
  void setPath(std::uint8_t flags, ObexWireHeaderList headers, ResponseHandler completion);

  // Ends the request on the wire with ABORT: its completion gets operation_aborted, this one
  // the peer's answer to ABORT. ObexErrors::InvalidState when no request is out.
  void abort(ResponseHandler completion);

  // graceful: pending requests end with operation_aborted, DISCONNECT is sent and answered
  // (or times out), then the transport closes. Not graceful: the transport closes at once.
  // `done` (optional) runs when it is over. No disconnection event follows.
  void disconnect(bool graceful, DoneHandler done = nullptr);

  // True from a successful CONNECT until the link ends or disconnect is called.
  bool isConnected() const;

 private:
  ObexClient(std::function<std::shared_ptr<ObexClientSession>(boost::asio::io_context&)> make);

  // Declared first: destroyed last, after the session has been shut down and released.
  std::unique_ptr<IoWorker> loop_;
  std::shared_ptr<ObexClientSession> session_;
};

}  // namespace platform
}  // namespace veltramonic
