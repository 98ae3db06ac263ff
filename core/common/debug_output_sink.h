#pragma once

// Linux stand-in for the debugger output: formatted lines go to stderr, but only when someone
// is there to read them (a debugger is attached) or when the environment asks for them
// (VELTRAMONIC_DEBUG_OUTPUT set to anything but "" or "0"). A host's stderr stays quiet
// otherwise. The choice is made once, when the sink is made.

#include <spdlog/sinks/base_sink.h>

#include <mutex>

namespace veltramonic {

class debug_output_sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  debug_output_sink();
  explicit debug_output_sink(bool enabled) : enabled_(enabled) {}

  bool enabled() const { return enabled_; }

  // Whether a tracer (a debugger, strace) is attached to this process right now.
  static bool debuggerAttached();
  // Whether VELTRAMONIC_DEBUG_OUTPUT asks for the output.
  static bool requestedByEnvironment();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  const bool enabled_;
};

}  // namespace veltramonic
