#pragma once

// Calling a handler that belongs to someone else (a caller's completion, an event slot) from the
// middle of a state change: an exception it throws is logged and goes no further, so the
// caller's bug cannot leave the session half way through the change or end its thread.

#include <cxxabi.h>

#include <exception>
#include <utility>

#include "core/common/logging.h"

namespace veltramonic {

// Does nothing when `handler` is empty.
template <class Handler, class... Arguments>
void invokeSafely(const Handler& handler, Arguments&&... arguments) {
  if (!handler) {
    return;
  }
  try {
    handler(std::forward<Arguments>(arguments)...);
  } catch (const abi::__forced_unwind&) {
    throw;  // thread cancellation: swallowing it would abort the process
  } catch (const std::exception& error) {
    VLT_LOG(kLogError, "a handler threw: %s", error.what());
  } catch (...) {
    VLT_LOG(kLogError, "a handler threw");
  }
}

}  // namespace veltramonic
