/*
 * Decides once, at construction, whether formatted log lines reach stderr; writing and flushing
 * then do nothing while that choice is off. spdlog's base_sink holds its mutex around sink_it_ and
 * flush_, so neither needs locking of its own.
 */
#include "core/common/debug_output_sink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <spdlog/details/log_msg.h>

namespace veltramonic {

debug_output_sink::debug_output_sink() : enabled_(requestedByEnvironment() || debuggerAttached()) {}

bool debug_output_sink::debuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  static constexpr char kTracer[] = "TracerPid:";
  while (std::getline(status, line)) {
    // The prefix is compared without its terminating NUL. A TracerPid of 0 means no tracer is
    // attached.
    if (line.compare(0, sizeof kTracer - 1, kTracer) == 0) {
      // strtol skips the tab after the colon, so "TracerPid:\t1234" reads as 1234 and gives true.
      return std::strtol(line.c_str() + sizeof kTracer - 1, nullptr, 10) != 0;
    }
  }
  return false;
}

bool debug_output_sink::requestedByEnvironment() {
  const char* value = std::getenv("VELTRAMONIC_DEBUG_OUTPUT");
  // Only an empty value or exactly "0" leaves output off; "false" or "00" still turns it on.
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

void debug_output_sink::sink_it_(const spdlog::details::log_msg& msg) {
  if (!enabled_) {
    return;
  }
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  std::fwrite(formatted.data(), 1, formatted.size(), stderr);
}

void debug_output_sink::flush_() {
  if (enabled_) {
    std::fflush(stderr);
  }
}

}  // namespace veltramonic
