#pragma once

// What the soak tool measures of its own process, and the curve it draws from the samples:
// one row per minute (the largest resident set, descriptor and thread counts seen in it, the
// counters at its last sample) and the growth from the first minute to the last.
//
// Maxima rather than single samples: a pull of a few thousand contacts holds megabytes while
// it runs, so one sample shows whether it fell inside a pull; the largest of a minute's samples
// compares like with like.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltramonic::soak {

struct ProcessSample {
  std::uint64_t rssKb = 0;
  // Bytes malloc has handed out and not had back, in kB: growth here with a flat count of
  // objects is a leak; resident growth without it is the allocator keeping freed pages. The C
  // library's count: a sanitizer's own allocator does not show in it.
  std::uint64_t heapKb = 0;
  std::uint64_t descriptors = 0;
  std::uint64_t threads = 0;
};

// The VmRSS line of a /proc/<pid>/status text, in kB; nullopt when it has none.
std::optional<std::uint64_t> residentKbOf(const std::string& statusText);

// This process now: /proc/self/status VmRSS, malloc's bytes in use (mallinfo2), entries of
// /proc/self/fd (the descriptor that reads the folder not counted) and of /proc/self/task.
ProcessSample sampleThisProcess();

// What the soak has done so far, as counted at a sample.
struct SoakCounters {
  std::uint64_t eventsSent = 0;      // event reports the phone delivered to the library
  std::uint64_t eventsReceived = 0;  // incoming messages the library announced
  std::uint64_t pulls = 0;
  std::uint64_t pullsFailed = 0;
  std::uint64_t listings = 0;
  std::uint64_t listingsFailed = 0;
};

struct SoakSample {
  double seconds = 0;  // since the soak began
  ProcessSample process;
  SoakCounters counters;
};

struct MinuteRow {
  int minute = 0;  // 1 for the first minute
  ProcessSample peak;
  // The least heap in use of the minute's samples: one taken between pulls shows what the
  // sessions keep, and a leak lifts it minute after minute.
  std::uint64_t heapFloorKb = 0;
  SoakCounters counters;  // at the minute's last sample
};

struct SoakSummary {
  MinuteRow first;
  MinuteRow last;
  std::int64_t rssDeltaKb = 0;
  std::int64_t heapDeltaKb = 0;
  std::int64_t heapFloorDeltaKb = 0;
  std::int64_t descriptorDelta = 0;
  std::int64_t threadDelta = 0;
};

class SoakCurve {
 public:
  void add(const SoakSample& sample);

  // One row per minute that has a sample, in order.
  std::vector<MinuteRow> minutes() const;
  // Last minute against the first; nullopt without a sample.
  std::optional<SoakSummary> summary() const;

  static std::string csvHeader();
  static std::string csvLine(const SoakSample& sample);

 private:
  // Folded into minutes as they come: a long soak keeps one row a minute, not every sample.
  std::vector<MinuteRow> minutes_;
};

}  // namespace veltramonic::soak
