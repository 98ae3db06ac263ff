#pragma once

// What an OBEX server holds on behalf of its peers: the links, the answers queued for peers that
// have not read them yet, and the request bodies being collected. The server's limits are
// checked against these counts as they change on its event loop; any thread may take a
// snapshot, without waiting for the loop (which may be busy with the very peers being counted).

#include <algorithm>
#include <cstddef>
#include <mutex>

namespace veltramonic {
namespace platform {

struct ObexServerStats {
  // Links accepted and not yet ended.
  std::size_t links = 0;
  // Bytes of answers written to no peer yet, across every link, and the most there ever were.
  std::size_t queuedBytes = 0;
  std::size_t peakQueuedBytes = 0;
  // Bytes of unfinished PUT bodies held across every link, and the most there ever were.
  std::size_t bufferedBodyBytes = 0;
  std::size_t peakBufferedBodyBytes = 0;
  // Accepts that failed (descriptors exhausted, ...) and were retried.
  std::size_t acceptFailures = 0;
};

// The live counts behind ObexServerStats, shared by the server, its sessions and their links.
class ObexServerCounters {
 public:
  void setLinks(std::size_t links) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.links = links;
  }
  void addQueued(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.queuedBytes += bytes;
    stats_.peakQueuedBytes = std::max(stats_.peakQueuedBytes, stats_.queuedBytes);
  }
  void removeQueued(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.queuedBytes -= std::min(bytes, stats_.queuedBytes);
  }
  void addBody(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.bufferedBodyBytes += bytes;
    stats_.peakBufferedBodyBytes = std::max(stats_.peakBufferedBodyBytes, stats_.bufferedBodyBytes);
  }
  void removeBody(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.bufferedBodyBytes -= std::min(bytes, stats_.bufferedBodyBytes);
  }
  std::size_t bufferedBodyBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_.bufferedBodyBytes;
  }
  void countAcceptFailure() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.acceptFailures;
  }
  ObexServerStats snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
  }

 private:
  mutable std::mutex mutex_;
  ObexServerStats stats_;
};

}  // namespace platform
}  // namespace veltramonic
