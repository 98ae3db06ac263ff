#pragma once

// Support for function objects whose implementation lives in the host: the library keeps a
// host object alive through one shared owner, pinned once when the owner is made and unpinned
// once when the last copy of the function is gone, on whichever thread drops it. Host code
// that fails reaches the library as a HostFailure, raised once the host has returned.

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <exception>
#include <stdexcept>

#include "core/common/host_state.h"
#include "core/common/logging.h"

namespace veltramonic {

// An exception that host code threw: its dispatch caught it, and the library raises its text
// (the exception's type name and message) where the host call returned.
class HostFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws instead of calling into a host whose runtime has shut down.
inline void ensureHostAlive() {
  if (hostExited()) {
    throw HostFailure("the host has exited");
  }
}

// Marks the calling thread as inside a call from the host (an export) while it lives.
class HostCallScope {
 public:
  HostCallScope() noexcept { ++depth(); }
  ~HostCallScope() { --depth(); }
  HostCallScope(const HostCallScope&) = delete;
  HostCallScope& operator=(const HostCallScope&) = delete;

  static bool active() noexcept { return depth() > 0; }

 private:
  static int& depth() noexcept {
    static thread_local int value = 0;
    return value;
  }
};

// Runs `call`, a call into host code. Inside a call from the host, a HostFailure goes back to
// it (the export makes it the host's pending exception). On a library thread it is logged and
// the call gives its default result, so that the library's job goes on; after the host's
// runtime has shut down, the call is not made.
template <class Call>
auto callHost(Call&& call) -> decltype(call()) {
  using Result = decltype(call());
  if (!HostCallScope::active() && hostExited()) {
    return Result();
  }
  try {
    ensureHostAlive();
    return call();
  } catch (const HostFailure& e) {
    if (HostCallScope::active()) {
      throw;
    }
    VLT_LOG(kLogError, "host code failed on a library thread: %s", e.what());
    return Result();
  }
}

// Pins `impl` and returns its owner. When the owner's last copy goes, unpin() decides whether
// the library deletes the object (true) or leaves it to the host (false). An unpin that throws
// (the host connected no delegate for it) leaves the object to the host: a destructor must not
// throw, and deleting an object the host may still use would be worse than keeping it.
// A null `impl` is refused: the host raises it as an exception instead of the process dying.
// A release after the host's runtime shut down does nothing (see host_state.h).
template <class Impl>
boost::shared_ptr<Impl> pinHostObject(Impl* impl) {
  if (impl == nullptr) {
    throw std::invalid_argument("null host implementation");
  }
  ensureHostAlive();
  impl->pin();
  return boost::shared_ptr<Impl>(impl, [](Impl* object) {
    if (hostExited()) {
      return;
    }
    bool release = false;
    try {
      release = object->unpin();
    } catch (const std::exception& e) {
      VLT_LOG(kLogError, "unpin failed: %s", e.what());
    } catch (...) {
      VLT_LOG(kLogError, "unpin failed");
    }
    if (release) {
      delete object;
    }
  });
}

// A copy of `function`, or a function that does nothing (and returns a value-initialised
// result) when the host passed none or an empty one.
template <class R, class... Args>
boost::function<R(Args...)> functionOrNoop(const boost::function<R(Args...)>* function) {
  if (function != nullptr && !function->empty()) {
    return *function;
  }
  return [](Args...) { return R(); };
}

}  // namespace veltramonic
