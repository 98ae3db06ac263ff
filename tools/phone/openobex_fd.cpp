/*
 * Drives an OpenOBEX handle over a plain socket descriptor. openFdHandle makes the descriptor
 * non-blocking and binds it to a new fd-transport handle. pumpOpenObex then polls in the direction
 * the handle wants and calls OBEX_Work until flags set by the caller's callback say finished or
 * failed, or until the deadline passes.
 */
#include "tools/phone/openobex_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace veltramonic::phone {

using Clock = std::chrono::steady_clock;

const char* linkOutcomeName(LinkOutcome outcome) {
  switch (outcome) {
    case LinkOutcome::kFinished:
      return "finished";
    case LinkOutcome::kClosed:
      return "closed";
    case LinkOutcome::kFailed:
      return "failed";
    case LinkOutcome::kTimedOut:
      return "timed-out";
  }
  return "?";
}

bool makeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  // Adds O_NONBLOCK to the existing flags instead of replacing them.
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

obex_t* openFdHandle(obex_event_t callback, void* owner, int fd, int mtu) {
  if (!makeNonBlocking(fd)) {
    return nullptr;
  }
  obex_t* handle = OBEX_Init(OBEX_TRANS_FD, callback, 0);
  if (handle == nullptr) {
    return nullptr;
  }
  OBEX_SetUserData(handle, owner);
  if (mtu > 0 &&
      OBEX_SetTransportMTU(handle, static_cast<uint16_t>(mtu), static_cast<uint16_t>(mtu)) < 0) {
    OBEX_Cleanup(handle);
    return nullptr;
  }
  // FdOBEX_TransportSetup's own mtu argument is unused by OpenOBEX.
  if (FdOBEX_TransportSetup(handle, fd, fd, 0) < 0) {
    OBEX_Cleanup(handle);
    return nullptr;
  }
  return handle;
}

LinkOutcome pumpOpenObex(obex_t* handle, int fd, const bool& finished, const bool& failed,
                         std::optional<Clock::time_point> deadline) {
  // finished and failed are read by reference on every round because the callback run inside
  // OBEX_Work changes them.
  while (!finished) {
    if (failed) {
      return LinkOutcome::kFailed;
    }
    int waitMs = -1;
    if (deadline) {
      const auto now = Clock::now();
      if (now >= *deadline) {
        return LinkOutcome::kTimedOut;
      }
      waitMs = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1);
    }
    short events = 0;
    switch (OBEX_GetDataDirection(handle)) {
      case OBEX_DATA_IN:
        events = POLLIN;
        break;
      case OBEX_DATA_OUT:
        events = POLLOUT;
        break;
      default:
        break;
    }
    if (events != 0) {
      pollfd watched{fd, events, 0};
      const int ready = poll(&watched, 1, waitMs);
      if (ready < 0 && errno != EINTR) {
        return LinkOutcome::kFailed;
      }
      // A timeout or EINTR goes round again to re-check the flags and the deadline.
      if (ready <= 0) {
        continue;
      }
      if (events == POLLIN) {
        char probe = 0;
        const ssize_t peeked = recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        // Zero bytes on a readable socket is the peer's orderly close, reported here as closed
        // rather than left to OpenOBEX.
        if (peeked == 0) {
          return LinkOutcome::kClosed;
        }
        if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          return LinkOutcome::kFailed;
        }
      } else if ((watched.revents & (POLLERR | POLLHUP)) != 0) {
        return LinkOutcome::kFailed;
      }
    }
    if (OBEX_Work(handle) < 0) {
      return LinkOutcome::kFailed;
    }
  }
  return LinkOutcome::kFinished;
}

}  // namespace veltramonic::phone
