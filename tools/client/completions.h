#pragma once

// The completions of one library operation, handed over from the session's thread to the
// client's, which waits for them with a bound. Held through a shared pointer by the callbacks,
// which may outlive a wait that gave up.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace veltramonic::client {

template <class Result>
class Completions {
 public:
  static std::shared_ptr<Completions> make() { return std::make_shared<Completions>(); }

  void add(Result result) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(std::move(result));
    changed_.notify_all();
  }
  // The first `count` results, or nothing when they do not come within `patience`.
  std::optional<std::vector<Result>> wait(size_t count, std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, patience, [&] { return results_.size() >= count; })) {
      return std::nullopt;
    }
    return results_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Result> results_;
};

}  // namespace veltramonic::client
