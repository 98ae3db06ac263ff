#pragma once

// Support for function objects whose implementation lives in the host: the library keeps a
// host object alive through one shared owner, pinned once when the owner is made and unpinned
// once when the last copy of the function is gone, on whichever thread drops it.

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <exception>
#include <stdexcept>

#include "core/common/logging.h"

namespace veltramonic {

// Pins `impl` and returns its owner. When the owner's last copy goes, unpin() decides whether
// the library deletes the object (true) or leaves it to the host (false). An unpin that throws
// (the host connected no delegate for it) leaves the object to the host: a destructor must not
// throw, and deleting an object the host may still use would be worse than keeping it.
// A null `impl` is refused: the host raises it as an exception instead of the process dying.
template <class Impl>
boost::shared_ptr<Impl> pinHostObject(Impl* impl) {
  if (impl == nullptr) {
    throw std::invalid_argument("null host implementation");
  }
  impl->pin();
  return boost::shared_ptr<Impl>(impl, [](Impl* object) {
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
