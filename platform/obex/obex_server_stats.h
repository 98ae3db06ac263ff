#pragma once

// What an OBEX server holds on behalf of its peers: the links, the answers queued for peers that
// have not read them yet, and the request bodies being collected. The server's limits are
// checked against these counts as they change on its event loop; any thread may take a
// snapshot, without waiting for the loop (which may be busy with the very peers being counted).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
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
  // Bytes read from every peer, ever.
  std::size_t receivedBytes = 0;
};

using ObexServerStatsCondition = std::function<bool(const ObexServerStats&)>;

// The live counts behind ObexServerStats, shared by the server, its sessions and their links.
class ObexServerCounters {
 public:
  void setLinks(std::size_t links) {
    change([&] { stats_.links = links; });
  }
  void addQueued(std::size_t bytes) { add(stats_.queuedBytes, stats_.peakQueuedBytes, bytes); }
  void removeQueued(std::size_t bytes) { remove(stats_.queuedBytes, bytes); }
  void addBody(std::size_t bytes) {
    add(stats_.bufferedBodyBytes, stats_.peakBufferedBodyBytes, bytes);
  }
  void removeBody(std::size_t bytes) { remove(stats_.bufferedBodyBytes, bytes); }
  std::size_t bufferedBodyBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_.bufferedBodyBytes;
  }
  void countAcceptFailure() {
    change([&] { ++stats_.acceptFailures; });
  }
  void addReceived(std::size_t bytes) {
    change([&] { stats_.receivedBytes += bytes; });
  }
  ObexServerStats snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
  }
  // Waits until the counts meet `condition` (checked at once and after every change); false
  // when `bound` passes first.
  bool waitUntil(const ObexServerStatsCondition& condition,
                 std::chrono::steady_clock::duration bound) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return condition(stats_); });
  }

 private:
  template <class Change>
  void change(Change apply) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      apply();
    }
    changed_.notify_all();
  }
  void add(std::size_t& count, std::size_t& peak, std::size_t bytes) {
    change([&] {
      count += bytes;
      peak = std::max(peak, count);
    });
  }
  // Never below zero: a count released twice must not wrap around to a huge number.
  void remove(std::size_t& count, std::size_t bytes) {
    change([&] { count -= std::min(bytes, count); });
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ObexServerStats stats_;
};

}  // namespace platform
}  // namespace veltramonic
