#pragma once

#include <fcntl.h>

namespace veltramonic {
namespace platform {

// Sockets the library opens must not outlive it in a process the host starts: an inherited
// listener keeps its port taken after the library let go of it, an inherited link keeps the
// phone's end open. Asio opens its sockets without SOCK_CLOEXEC, so each is marked after open.
inline void closeOnExec(int descriptor) {
  if (descriptor < 0) {
    return;
  }
  const int flags = ::fcntl(descriptor, F_GETFD);
  if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
    ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace platform
}  // namespace veltramonic
