/*
 * Samples this process from /proc and from malloc, and folds the samples into one row per minute
 * holding maxima, the heap minimum and the latest counters; summary compares the last row with the
 * first. add expects samples in time order: a new row starts only when the minute differs from the
 * last row's. The CSV helpers write one sample per line, in the column order of the header.
 */
#include "bench/soak/soak_curve.h"

#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace veltramonic::soak {
namespace {

// Entries of a /proc folder other than "." and "..".
std::uint64_t entriesOf(const char* folder) {
  DIR* directory = opendir(folder);
  // A folder that cannot be opened counts as 0, not as an error.
  if (directory == nullptr) {
    return 0;
  }
  std::uint64_t count = 0;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      ++count;
    }
  }
  closedir(directory);
  return count;
}

}  // namespace

std::optional<std::uint64_t> residentKbOf(const std::string& statusText) {
  std::istringstream lines(statusText);
  for (std::string line; std::getline(lines, line);) {
    // rfind at position 0 works as a prefix test.
    if (line.rfind("VmRSS:", 0) != 0) {
      continue;
    }
    // Skips "VmRSS:"; "VmRSS:   12345 kB" gives 12345. Only the first VmRSS line is read, and a
    // missing number or another unit gives nullopt.
    std::istringstream fields(line.substr(6));
    std::uint64_t kb = 0;
    std::string unit;
    if (fields >> kb >> unit && unit == "kB") {
      return kb;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

ProcessSample sampleThisProcess() {
  ProcessSample sample;
  std::ifstream status("/proc/self/status");
  std::stringstream text;
  text << status.rdbuf();
  sample.rssKb = residentKbOf(text.str()).value_or(0);
  const struct mallinfo2 heap = mallinfo2();
  // Arena bytes in use plus mmapped block bytes; the division rounds down, so 1,500 bytes count as
  // 1 kB.
  sample.heapKb = (heap.uordblks + heap.hblkhd) / 1024;
  // opendir holds one descriptor on the folder while it is read.
  const std::uint64_t descriptors = entriesOf("/proc/self/fd");
  // Guards against wrapping below zero when the folder could not be read.
  sample.descriptors = descriptors > 0 ? descriptors - 1 : 0;
  sample.threads = entriesOf("/proc/self/task");
  return sample;
}

void SoakCurve::add(const SoakSample& sample) {
  // A sample at exactly 60 s closes the first minute rather than opening the second.
  const int minute = std::max(1, static_cast<int>((sample.seconds + 59.999) / 60.0));
  if (minutes_.empty() || minutes_.back().minute != minute) {
    MinuteRow row;
    row.minute = minute;
    // The floor is seeded with the first sample's heap so that min can only lower it, while peaks
    // start at zero.
    row.heapFloorKb = sample.process.heapKb;
    minutes_.push_back(row);
  }
  MinuteRow& row = minutes_.back();
  row.peak.rssKb = std::max(row.peak.rssKb, sample.process.rssKb);
  row.peak.heapKb = std::max(row.peak.heapKb, sample.process.heapKb);
  row.heapFloorKb = std::min(row.heapFloorKb, sample.process.heapKb);
  row.peak.descriptors = std::max(row.peak.descriptors, sample.process.descriptors);
  row.peak.threads = std::max(row.peak.threads, sample.process.threads);
  // Overwritten on every sample, so the row ends up holding the counters of the minute's last
  // sample.
  row.counters = sample.counters;
}

std::vector<MinuteRow> SoakCurve::minutes() const {
  return minutes_;
}

std::optional<SoakSummary> SoakCurve::summary() const {
  // With a single minute, first and last are the same row and every delta is zero.
  if (minutes_.empty()) {
    return std::nullopt;
  }
  SoakSummary summary;
  summary.first = minutes_.front();
  summary.last = minutes_.back();
  const auto delta = [](std::uint64_t from, std::uint64_t to) {
    // Signed, so a shrink shows as negative: 900 to 800 gives -100.
    return static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from);
  };
  summary.rssDeltaKb = delta(summary.first.peak.rssKb, summary.last.peak.rssKb);
  summary.heapDeltaKb = delta(summary.first.peak.heapKb, summary.last.peak.heapKb);
  summary.heapFloorDeltaKb = delta(summary.first.heapFloorKb, summary.last.heapFloorKb);
  summary.descriptorDelta = delta(summary.first.peak.descriptors, summary.last.peak.descriptors);
  summary.threadDelta = delta(summary.first.peak.threads, summary.last.peak.threads);
  return summary;
}

std::string SoakCurve::csvHeader() {
  return "seconds,rss_kb,heap_kb,fds,threads,events_sent,events_received,pulls,pulls_failed,"
         "listings,"
         "listings_failed";
}

std::string SoakCurve::csvLine(const SoakSample& sample) {
  char line[256];
  // The fields must follow the order of csvHeader; snprintf truncates instead of overrunning the
  // 256 bytes.
  std::snprintf(line, sizeof line, "%.1f,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu",
                sample.seconds, static_cast<unsigned long long>(sample.process.rssKb),
                static_cast<unsigned long long>(sample.process.heapKb),
                static_cast<unsigned long long>(sample.process.descriptors),
                static_cast<unsigned long long>(sample.process.threads),
                static_cast<unsigned long long>(sample.counters.eventsSent),
                static_cast<unsigned long long>(sample.counters.eventsReceived),
                static_cast<unsigned long long>(sample.counters.pulls),
                static_cast<unsigned long long>(sample.counters.pullsFailed),
                static_cast<unsigned long long>(sample.counters.listings),
                static_cast<unsigned long long>(sample.counters.listingsFailed));
  return line;
}

}  // namespace veltramonic::soak
