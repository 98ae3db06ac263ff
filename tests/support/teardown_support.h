#pragma once

// What the teardown tests share: counting completions and signals with bounded waits, a host's
// sole reference to a session that can be let go of on any thread, and the session threads
// seen in /proc.

#include <dirent.h>
#include <gtest/gtest.h>

#include <boost/function.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace veltramonic {
namespace testing {

constexpr std::chrono::seconds kTeardownPatience{30};

// How often one completion (or signal) was called, and the last error it carried.
class Count {
 public:
  void add(boost::system::error_code error = {}) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    last_ = error;
    changed_.notify_all();
  }
  // A completion of any signature that counts its calls; its error, when it has one, is kept.
  template <class... Args>
  boost::function<void(Args...)> callback() {
    return [this](Args... args) { add(lastError(args...)); };
  }
  size_t calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  boost::system::error_code last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  // Waits (bounded) for `count` calls; false when they did not come.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTeardownPatience, [&] { return calls_ >= count; });
  }

 private:
  static boost::system::error_code lastError() { return {}; }
  template <class First, class... Rest>
  static boost::system::error_code lastError(const First& first, const Rest&... rest) {
    if constexpr (sizeof...(Rest) == 0) {
      if constexpr (std::is_same_v<First, boost::system::error_code>) {
        return first;
      } else {
        return {};
      }
    } else {
      return lastError(rest...);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t calls_ = 0;
  boost::system::error_code last_;
};

// The host's only reference to a session; release() lets go of it on the calling thread (a
// completion or signal slot on the session's own thread, in the cases from inside).
template <class Session>
class Holder {
 public:
  explicit Holder(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  // Runs `use` with the session while the holder still has it.
  void with(const std::function<void(Session&)>& use) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (session_) {
      use(*session_);
    }
  }
  void release() {
    std::shared_ptr<Session> last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last.swap(session_);
    }
    last.reset();
    released_.add();
  }
  // Whether the session was released (within the patience).
  bool released() { return released_.waitFor(1); }

 private:
  std::mutex mutex_;
  std::shared_ptr<Session> session_;
  Count released_;
};

// How many threads of this process carry `name` (cut to 15 bytes, as the kernel keeps it).
inline size_t threadsNamed(std::string name) {
  name = name.substr(0, 15);
  size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) {
    ADD_FAILURE() << "no /proc/self/task";
    return 0;
  }
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) {
      ++count;
    }
  }
  ::closedir(tasks);
  return count;
}

// Waits (bounded, polling /proc) until no thread carries any of `names`: workers detached by a
// destruction on their own thread have then finished, and whatever they would still have done,
// done.
inline bool noThreadsNamed(const std::vector<std::string>& names) {
  const auto deadline = std::chrono::steady_clock::now() + kTeardownPatience;
  for (;;) {
    size_t left = 0;
    for (const std::string& name : names) {
      left += threadsNamed(name);
    }
    if (left == 0) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::yield();
  }
}

}  // namespace testing
}  // namespace veltramonic
