#pragma once

// A one-line progress bar for long pulls, drawn in place ("\r") and erased when done. Drawn
// only when it is enabled (the client enables it when its output is a terminal); updates may
// come from the session's thread.

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace veltramonic::client {

class ProgressBar {
 public:
  ProgressBar(std::FILE* out, bool enabled, std::string label);
  ~ProgressBar();

  void update(size_t done, size_t total);
  // Erases the bar, so that what follows starts on a clean line.
  void finish();

 private:
  std::FILE* out_;
  bool enabled_;
  std::string label_;
  std::mutex mutex_;
  bool drawn_ = false;
};

}  // namespace veltramonic::client
