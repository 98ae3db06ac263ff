#pragma once

// What a client request ends with: either an answer from the peer (its final response code and
// what its packets carried) or a failure of the exchange itself.

#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/obex/obex_packet.h"
#include "platform/obex/obex_protocol.h"
#include "platform/obex/obex_wire_header.h"

namespace veltramonic {
namespace platform {

struct ObexRequestResult {
  // Set when the exchange failed (no final answer): boost::asio::error::timed_out for a silent
  // peer, ObexErrors::TransportDisconnected for a dropped link, ObexErrors::ParseFailure for a
  // malformed or out-of-protocol packet, boost::asio::error::message_size when the peer sent
  // or announced more than the body limit, ObexErrors::TransportConnectionFailed when the
  // transport could not be opened, ObexErrors::InvalidState when the client was not in a state
  // to send, boost::asio::error::invalid_argument for headers that cannot be sent, and
  // boost::asio::error::operation_aborted for a request ended by abort, disconnect or the
  // client's destruction. A peer's refusal (Not Found, Forbidden, ...) is not a failure: it is
  // an answer, in `code`.
  boost::system::error_code error;
  // The last response code received, final bit as received (0xA0 for a final Success); 0 when
  // nothing was received.
  std::uint8_t code = 0;
  // The Body and End-of-Body values of every response packet, joined.
  std::vector<std::uint8_t> body;
  // The value of the first Name header exactly as received: UTF-16BE including its
  // terminating NUL pair (the MAP message push reads the new handle from it).
  std::vector<std::uint8_t> name;
  // The Application Parameters values received, joined (tag-length-value triples).
  std::vector<std::uint8_t> applicationParameters;
  // Every other header received (Who, Length, Connection Id, ...), in order.
  ObexWireHeaderList headers;
  // The fixed fields of a CONNECT response.
  std::optional<ObexConnectFields> connect;

  // The peer answered with a final Success.
  bool succeeded() const { return !error && (code & ~obex::kFinalBit) == obex::kRspSuccess; }
};

}  // namespace platform
}  // namespace veltramonic
