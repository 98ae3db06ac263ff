/*
 * Runs the relative mouse source's jobs and timers on one worker thread with asio steady timers.
 * The timer map is shared with each timer's handler, so a handler that runs late still finds it.
 */
#include "core/input/sources/relative_mouse_scheduler.h"

#include <boost/asio/steady_timer.hpp>
#include <thread>

#include "core/common/logging.h"

namespace veltramonic {

// Touched only on the worker thread.
struct WorkerRelativeMouseScheduler::Timers {
  // Ids start at 1 and only grow, so a cancelled id is not handed out again.
  TimerId next = 1;
  std::map<TimerId, std::unique_ptr<boost::asio::steady_timer>> pending;
};

WorkerRelativeMouseScheduler::WorkerRelativeMouseScheduler()
    : worker_(IoWorker::Options{"", IoWorker::RunLoop::kPlain, "RelativeMouseSource", true}),
      timers_(std::make_shared<Timers>()) {}

WorkerRelativeMouseScheduler::~WorkerRelativeMouseScheduler() {
  shutdown();
}

void WorkerRelativeMouseScheduler::post(std::function<void()> job) {
  worker_.post(std::move(job));
}

int64_t WorkerRelativeMouseScheduler::now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void WorkerRelativeMouseScheduler::delay(std::chrono::milliseconds duration) {
  // Blocks the worker thread itself, so no other job or timer runs meanwhile.
  if (duration.count() > 0)
    std::this_thread::sleep_for(duration);
}

RelativeMouseScheduler::TimerId WorkerRelativeMouseScheduler::startTimer(
    std::chrono::milliseconds duration, std::function<void()> expired) {
  const TimerId id = timers_->next++;
  auto timer = std::make_unique<boost::asio::steady_timer>(worker_.context(), duration);
  timer->async_wait(
      [timers = timers_, id, expired = std::move(expired)](const boost::system::error_code& error) {
        // A cancelled timer was already erased by cancelTimer or cleared by shutdown, so it is
        // left alone.
        if (error == boost::asio::error::operation_aborted)
          return;
        // The entry is erased before the callback runs, so cancelTimer on a fired id returns
        // false.
        timers->pending.erase(id);
        if (error) {
          ::tarnwell_log_fmt(4, VLT_LOG_TAG, "%s: error %d = %s", "RelativeMouseStateMachine",
                             error.value(), error.message().c_str());
          return;
        }
        expired();
      });
  timers_->pending.emplace(id, std::move(timer));
  return id;
}

bool WorkerRelativeMouseScheduler::cancelTimer(TimerId timer) {
  auto found = timers_->pending.find(timer);
  if (found == timers_->pending.end())
    return false;
  found->second->cancel();
  timers_->pending.erase(found);
  return true;
}

void WorkerRelativeMouseScheduler::shutdown() {
  // Lets the destructor call this again after an explicit shutdown.
  if (!worker_.alive())
    return;
  worker_.drainAndStopWith([timers = timers_] { timers->pending.clear(); });
}

}  // namespace veltramonic
