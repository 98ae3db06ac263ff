#pragma once

// The knobs of an OBEX engine, client or server. The defaults suit phones; tests inject short
// timeouts and small packets.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/obex/obex_protocol.h"

namespace veltramonic {
namespace platform {

struct ObexSettings {
  // How long a wait for the peer may go without progress (a packet read or written) before
  // the request fails and the link is dropped. Progress restarts it, so a long transfer that
  // keeps moving never times out.
  std::chrono::milliseconds inactivityTimeout = std::chrono::seconds(30);
  // The most body one request may bring in (and the most of its other header bytes kept): a
  // peer that announces or sends more ends the request. Phone books and message listings are
  // far below it.
  std::size_t maxBodySize = 64u * 1024u * 1024u;
  // The largest packet we accept, proposed in CONNECT; the packets we send use the smaller of
  // this and the peer's. Never below 255, the size every OBEX device must take.
  std::uint16_t maxPacketLength = 0xFFFF;
  // Continue answers in a row that bring a GET no body bytes before it is given up: a peer
  // that answers Continue for ever must not hold a request for ever.
  std::size_t maxIdleContinues = 256;
};

}  // namespace platform
}  // namespace veltramonic
