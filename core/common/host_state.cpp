/*
 * Keeps one process-wide flag, readable from any thread, that only ever turns true once the host's
 * runtime has exited.
 */
#include "core/common/host_state.h"

#include <atomic>

namespace veltramonic {
namespace {
std::atomic<bool> exited{false};
}  // namespace

void markHostExited() noexcept {
  // The release store pairs with the acquire load below, so writes made before marking are visible
  // to any reader seeing true.
  exited.store(true, std::memory_order_release);
}

bool hostExited() noexcept {
  return exited.load(std::memory_order_acquire);
}

}  // namespace veltramonic
