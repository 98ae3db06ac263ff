/*
 * Keeps the process's one HidChannelSource as a weak pointer in a function-local registry guarded
 * by a mutex.
 */
#include "platform/hid/hid_channel_source.h"

#include <mutex>

namespace veltramonic {
namespace platform {

namespace {

struct Registry {
  std::mutex mutex;
  std::weak_ptr<HidChannelSource> source;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void registerHidChannelSource(const std::shared_ptr<HidChannelSource>& source) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.source = source;
}

void unregisterHidChannelSource(const HidChannelSource* source) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const std::shared_ptr<HidChannelSource> current = r.source.lock();
  // Clears the slot when its source has already expired or is `source`; a different live source
  // registered since then stays.
  if (!current || current.get() == source) {
    r.source.reset();
  }
}

std::shared_ptr<HidChannelSource> registeredHidChannelSource() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Returns null once the registered source has been destroyed.
  return r.source.lock();
}

}  // namespace platform
}  // namespace veltramonic
