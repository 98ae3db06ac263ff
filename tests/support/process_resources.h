#pragma once

// What this process holds that a session could leak: its threads and its open descriptors,
// counted from /proc/self. A test takes a count before it makes its session objects and
// waits, with a generous bound, for the count to come back once they are destroyed.

#include <chrono>
#include <cstddef>
#include <ostream>

namespace veltramonic::testing {

struct ProcessResources {
  std::size_t threads = 0;      // entries of /proc/self/task
  std::size_t descriptors = 0;  // entries of /proc/self/fd, the directory's own aside

  static ProcessResources now();

  bool operator==(const ProcessResources& other) const {
    return threads == other.threads && descriptors == other.descriptors;
  }
  bool operator!=(const ProcessResources& other) const { return !(*this == other); }
};

std::ostream& operator<<(std::ostream& out, const ProcessResources& resources);

// The count once it equals `baseline`, or the last count when it does not within `patience`
// (threads end a moment after they are told to; a leaked one never does).
ProcessResources waitForResources(const ProcessResources& baseline,
                                  std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace veltramonic::testing
