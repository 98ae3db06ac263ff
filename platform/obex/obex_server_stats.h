#pragma once

// What an OBEX server holds on behalf of its peers, counted as it changes: the links, the
// answers queued for peers that have not read them yet, and the request bodies being collected.
// The server's limits are checked against these counts, and a copy is what
// ObexServer::stats() reports. Touched only on the server's event loop.

#include <algorithm>
#include <cstddef>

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

  void addQueued(std::size_t bytes) {
    queuedBytes += bytes;
    peakQueuedBytes = std::max(peakQueuedBytes, queuedBytes);
  }
  void removeQueued(std::size_t bytes) { queuedBytes -= std::min(bytes, queuedBytes); }
  void addBody(std::size_t bytes) {
    bufferedBodyBytes += bytes;
    peakBufferedBodyBytes = std::max(peakBufferedBodyBytes, bufferedBodyBytes);
  }
  void removeBody(std::size_t bytes) { bufferedBodyBytes -= std::min(bytes, bufferedBodyBytes); }
};

}  // namespace platform
}  // namespace veltramonic
