#pragma once

// The knobs of an OBEX engine, client or server. The defaults suit phones; tests inject short
// timeouts and small packets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/obex/obex_protocol.h"

namespace veltramonic {
namespace platform {

// Where "now" comes from for the deadlines of a link, client or server.
using ObexClockSource = std::function<std::chrono::steady_clock::time_point()>;

// TCP keepalive on every TCP link (client and accepted server links): a peer that vanishes
// without closing (out of range, powered off, its network gone) is noticed after about
// idle + interval * count even while no request is out, and the link then ends as a silent
// peer's does (boost::asio::error::timed_out). The same total bounds data the peer never
// acknowledges (TCP_USER_TIMEOUT). The defaults notice a dead peer within 30 s.
struct ObexKeepalive {
  bool enabled = true;
  std::chrono::seconds idle{10};     // silence before the first probe
  std::chrono::seconds interval{5};  // between unanswered probes
  int count = 4;                     // unanswered probes that end the link
};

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
  // A Continue answer to a GET that brings fewer body bytes than this counts as empty for
  // maxIdleContinues: a peer trickling one byte per packet is as stuck as one sending none.
  std::size_t minContinueBody = 32;
  // The longest one request may take from its first packet to its final answer, however
  // steadily it progresses; past it the request is aborted (ABORT, the link kept) and fails
  // with timed_out. No honest phone comes near it; tests inject short ones.
  std::chrono::milliseconds requestTimeout = std::chrono::minutes(10);
  // How long disconnect() waits for the peer: for the answer to a packet still out, ABORT of
  // an operation left open, and DISCONNECT, all together. Then the link is closed anyway.
  std::chrono::milliseconds closeTimeout = std::chrono::seconds(3);
  ObexKeepalive keepalive;
  // Empty: the steady clock. Tests inject a clock of their own, so that whether a link times
  // out depends on the time they let pass, not on how the threads happen to be scheduled.
  ObexClockSource clock;

  // Server side: what one peer may make a published service hold. A phone can be anyone within
  // reach, so nothing it sends is trusted. maxBodySize above bounds each PUT; inactivityTimeout
  // bounds the silence inside a PUT and an answer the peer does not read.
  //
  // Links open at once. One beyond it closes the oldest link that has not CONNECTed, else the
  // oldest (a phone that comes back after losing its link replaces the stale one).
  std::size_t serverMaxLinks = 4;
  // A link must CONNECT within this long of opening (and hang up within it after DISCONNECT);
  // requests before CONNECT do not extend it.
  std::chrono::milliseconds serverConnectTimeout = std::chrono::seconds(10);
  // A connected link between requests. Long: a phone keeps the notification link open between
  // events, which may be hours apart.
  std::chrono::milliseconds serverIdleTimeout = std::chrono::hours(1);
  // From a packet's first byte to its last, however slowly the bytes come.
  std::chrono::milliseconds serverPacketTimeout = std::chrono::seconds(10);
  // Answers queued for a link that is not reading them: at this many bytes the server stops
  // reading from it (and drops it once an answer waits for inactivityTimeout).
  std::size_t serverMaxQueuedBytes = 16u * 1024u;
  // PUT bodies being collected, across all links: a PUT that would pass it is refused with
  // Service Unavailable.
  std::size_t serverMaxBufferedBodyBytes = 16u * 1024u * 1024u;
  // After a failed accept (descriptors exhausted, ...) the listener waits this long and tries
  // again, for as long as the service is published.
  std::chrono::milliseconds serverAcceptRetryDelay = std::chrono::milliseconds(100);
};

}  // namespace platform
}  // namespace veltramonic
