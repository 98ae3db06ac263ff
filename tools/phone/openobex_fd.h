#pragma once

// OpenOBEX on a descriptor opened by the caller, with every wait bounded. OpenOBEX's own TCP
// helpers turn port 0 into 650, and its fd transport cannot bound a wait (it reads and writes as
// the descriptor does and reports end of stream as a timeout). So the descriptor is made
// non-blocking and every wait is a poll here, before OBEX_Work touches it. Used by the emulated
// phone and by the interop tests' OpenOBEX peer.

#include <openobex/obex.h>

#include <chrono>
#include <optional>

namespace veltramonic::phone {

enum class LinkOutcome { kFinished, kClosed, kFailed, kTimedOut };

const char* linkOutcomeName(LinkOutcome outcome);

bool makeNonBlocking(int fd);

// An OpenOBEX handle on `fd` (made non-blocking), its events going to `callback` with `owner` as
// user data; `mtu` > 0 sets the transport MTU that a CONNECT carries. Null on failure.
obex_t* openFdHandle(obex_event_t callback, void* owner, int fd, int mtu = 0);

// Runs OpenOBEX until `finished` or `failed` turns true (set by its event callback), the link
// ends, or `deadline` passes.
LinkOutcome pumpOpenObex(obex_t* handle, int fd, const bool& finished, const bool& failed,
                         std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace veltramonic::phone
