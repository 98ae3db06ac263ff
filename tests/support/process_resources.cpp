#include "tests/support/process_resources.h"

#include <dirent.h>

#include <thread>

namespace veltramonic::testing {
namespace {

// Entries of a /proc folder, "." and ".." aside; opening the folder takes a descriptor of its
// own, which the caller discounts.
std::size_t entriesOf(const char* path) {
  DIR* folder = opendir(path);
  if (folder == nullptr) {
    return 0;
  }
  std::size_t count = 0;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    count += name != "." && name != ".." ? 1 : 0;
  }
  closedir(folder);
  return count;
}

}  // namespace

ProcessResources ProcessResources::now() {
  ProcessResources resources;
  resources.threads = entriesOf("/proc/self/task");
  const std::size_t descriptors = entriesOf("/proc/self/fd");
  resources.descriptors = descriptors > 0 ? descriptors - 1 : 0;
  return resources;
}

std::ostream& operator<<(std::ostream& out, const ProcessResources& resources) {
  return out << resources.threads << " threads, " << resources.descriptors << " descriptors";
}

ProcessResources waitForResources(const ProcessResources& baseline,
                                  std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  ProcessResources current = ProcessResources::now();
  while (current != baseline && std::chrono::steady_clock::now() < deadline) {
    // Nothing signals a thread's end or a descriptor's close: /proc is polled, bounded by
    // the deadline, and the loop ends as soon as the count is back.
    std::this_thread::yield();
    current = ProcessResources::now();
  }
  return current;
}

}  // namespace veltramonic::testing
