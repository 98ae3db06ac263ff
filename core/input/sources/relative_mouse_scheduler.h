#pragma once

// Where the relative mouse source runs its work and keeps its time: jobs in order on one
// thread, a monotonic clock, the blocking settle and press delays and the cancellable timers of
// its states. The library's scheduler is a worker thread with asio timers; tests inject one
// whose clock they advance.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/common/io_worker.h"

namespace veltramonic {

class RelativeMouseScheduler {
 public:
  using TimerId = uint64_t;

  virtual ~RelativeMouseScheduler() = default;
  virtual void post(std::function<void()> job) = 0;
  // Nanoseconds of a monotonic clock.
  virtual int64_t now() = 0;
  // Holds the calling job for `duration` (the phone settles meanwhile).
  virtual void delay(std::chrono::milliseconds duration) = 0;
  // Runs `expired` as a job after `duration`, unless it is cancelled first.
  virtual TimerId startTimer(std::chrono::milliseconds duration, std::function<void()> expired) = 0;
  // False when the timer is not pending (it ran, or was cancelled).
  virtual bool cancelTimer(TimerId timer) = 0;
  // Handles the queued jobs, then stops running jobs and timers.
  virtual void shutdown() = 0;
};

// The worker thread "RelativeMouseSource" with steady timers.
class WorkerRelativeMouseScheduler : public RelativeMouseScheduler {
 public:
  WorkerRelativeMouseScheduler();
  ~WorkerRelativeMouseScheduler() override;

  void post(std::function<void()> job) override;
  int64_t now() override;
  void delay(std::chrono::milliseconds duration) override;
  TimerId startTimer(std::chrono::milliseconds duration, std::function<void()> expired) override;
  bool cancelTimer(TimerId timer) override;
  void shutdown() override;

 private:
  struct Timers;
  IoWorker worker_;
  // Its timers go before the worker's context.
  std::shared_ptr<Timers> timers_;
};

}  // namespace veltramonic
