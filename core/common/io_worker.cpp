#include "core/common/io_worker.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <vector>

#include "core/common/logging.h"
#include "core/common/safe_io_run.h"
#include "core/common/thread_name.h"

namespace veltramonic {
namespace {

constexpr const char* kPlainLoopFunction = "veltramonic::IoWorker::runPlainLoop";

// How long the process exit waits for a handed-over thread that is still running (stuck in a
// host's callback, say) before it leaves it behind.
constexpr std::chrono::seconds kExitPatience{5};

// Threads of workers torn down on their own thread, which cannot join themselves.
class HandedOverThreads {
 public:
  // Never destroyed: the exit handlers use it while statics are being destroyed.
  static HandedOverThreads& instance() {
    static HandedOverThreads* const threads = new HandedOverThreads;
    return *threads;
  }

  void add(std::thread thread, std::shared_future<void> ended) {
    std::vector<Thread> finished;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto firstEnded = std::partition(threads_.begin(), threads_.end(), [](const Thread& t) {
        return !hasEnded(t, std::chrono::seconds::zero());
      });
      std::move(firstEnded, threads_.end(), std::back_inserter(finished));
      threads_.erase(firstEnded, threads_.end());
      threads_.push_back({std::move(thread), std::move(ended)});
    }
    for (Thread& t : finished) {
      t.thread.join();
    }
    // Exit handlers and the destructors of statics run in the reverse order of their
    // registration, so this one runs before any static that exists now is destroyed: the
    // thread may still read such statics on its way out.
    std::atexit(&HandedOverThreads::joinAllAtExit);
  }

 private:
  struct Thread {
    std::thread thread;
    std::shared_future<void> ended;
  };

  static bool hasEnded(const Thread& t, std::chrono::seconds patience) {
    return t.ended.wait_for(patience) == std::future_status::ready;
  }

  static void joinAllAtExit() {
    std::vector<Thread> threads;
    {
      HandedOverThreads& self = instance();
      std::lock_guard<std::mutex> lock(self.mutex_);
      threads.swap(self.threads_);
    }
    for (Thread& t : threads) {
      if (t.thread.get_id() != std::this_thread::get_id() && hasEnded(t, kExitPatience)) {
        t.thread.join();
      } else {
        t.thread.detach();
      }
    }
  }

  std::mutex mutex_;
  std::vector<Thread> threads_;
};

// Every worker's shared state, for stopEveryLoop().
class LiveWorkers {
 public:
  // Never destroyed: a worker may end while statics are being destroyed.
  static LiveWorkers& instance() {
    static LiveWorkers* const workers = new LiveWorkers;
    return *workers;
  }

  void add(std::weak_ptr<boost::asio::io_context> context) {
    std::lock_guard<std::mutex> lock(mutex_);
    contexts_.erase(std::remove_if(contexts_.begin(), contexts_.end(),
                                   [](const auto& c) { return c.expired(); }),
                    contexts_.end());
    contexts_.push_back(std::move(context));
  }

  void stopAll() {
    // Stopped and let go of outside the lock: the last release destroys a context's queue.
    std::vector<std::shared_ptr<boost::asio::io_context>> live;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& weak : contexts_) {
        if (auto context = weak.lock()) {
          live.push_back(std::move(context));
        }
      }
    }
    for (const auto& context : live) {
      context->stop();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<boost::asio::io_context>> contexts_;
};

}  // namespace

IoWorker::IoWorker(Options options) : state_(std::make_shared<State>()) {
  state_->threadName = std::move(options.threadName);
  state_->runLoop = options.runLoop;
  state_->traceFunction = std::move(options.traceFunction);
  state_->keepServing = options.keepServing;

  // Shared with the thread, so that the promise outlives the thread's set_value even when this
  // constructor has already returned.
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> hasStarted = started->get_future();
  std::promise<void> ended;
  threadEnded_ = ended.get_future().share();
  thread_ = std::thread([state = state_, started, ended = std::move(ended)]() mutable {
    if (!state->threadName.empty()) {
      setCurrentThreadName(state->threadName);
    }
    started->set_value();
    threadBody(state);
    ended.set_value();
  });
  hasStarted.wait();
  LiveWorkers::instance().add(sharedContext());
}

void IoWorker::stopEveryLoop() {
  LiveWorkers::instance().stopAll();
}

IoWorker::IoWorker(std::string threadName, RunLoop runLoop)
    : IoWorker(Options{std::move(threadName), runLoop, std::string()}) {}

IoWorker::~IoWorker() {
  stopNow();
}

void IoWorker::threadBody(const std::shared_ptr<State>& state) {
  std::optional<ScopedFunctionTrace> trace;
  if (!state->traceFunction.empty()) {
    trace.emplace(state->traceFunction.c_str());
  }
  {
    // Keeps run() going while the queue is empty; released when the loop ends.
    auto guard = boost::asio::make_work_guard(state->context);
    const char* functionName =
        state->runLoop == RunLoop::kSafe ? detail::kSafeIoRunFunction : kPlainLoopFunction;
    // io_context::run throws boost::system::system_error itself when the loop fails. After an
    // escaped exception run() may be called again: the context is not stopped.
    while (detail::runContained(state->context, functionName) && state->keepServing) {
    }
  }
  std::function<void()> endHook;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->alive = false;
    endHook.swap(state->endHook);
  }
  if (endHook) {
    try {
      endHook();
    } catch (const std::exception& e) {
      VLT_LOG(kLogError, "the worker's end hook threw: %s", e.what());
    }
  }
  // Every post() either finished before `alive` was cleared, so its job is in the queue now,
  // or sees the worker ended and drops the job itself. Destroying the queue here, outside the
  // lock (a job's destructor may release the owner, whose teardown posts), breaks every promise
  // a dropped job owns. io_context::restart() and poll() would run them instead.
  state->context.shutdown();
}

void IoWorker::setEndHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->endHook = std::move(hook);
}

void IoWorker::waitUntilThreadEnded() const {
  std::shared_future<void> ended;
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    ended = threadEnded_;
  }
  ended.wait();
}

bool IoWorker::alive() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->alive;
}

bool IoWorker::inWorkerThread() const {
  // The id of a thread that is still joinable cannot have been reused by another thread.
  std::lock_guard<std::mutex> lock(threadMutex_);
  return thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
}

void IoWorker::stopNow() {
  std::thread thread;
  std::shared_future<void> ended;
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (!thread_.joinable()) {
      return;  // torn down already (or being torn down by another thread)
    }
    thread = std::move(thread_);
    ended = threadEnded_;
  }
  state_->context.stop();
  if (thread.get_id() == std::this_thread::get_id()) {
    HandedOverThreads::instance().add(std::move(thread), std::move(ended));
  } else {
    thread.join();
  }
}

void IoWorker::drainAndStop(const char* functionName) {
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (!thread_.joinable()) {
      return;
    }
  }
  VLT_LOG_AS(functionName, kLogDebug, "tearing down ioservice - START");
  drainAndStopWith([name = std::string(functionName)] {
    VLT_LOG_AS(name.c_str(), kLogDebug, "completing promise");
  });
  VLT_LOG_AS(functionName, kLogDebug, "tearing down ioservice - END");
}

bool IoWorker::drainAndStopWith(std::function<void()> lastJob) {
  bool onWorker = false;
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (!thread_.joinable()) {
      return false;
    }
    onWorker = thread_.get_id() == std::this_thread::get_id();
  }
  bool ran = false;
  if (onWorker) {
    // Inside a job the queue cannot drain; the last job still runs, in place.
    try {
      lastJob();
    } catch (...) {
      stopNow();
      throw;
    }
    ran = true;
  } else {
    std::promise<void> promise;
    std::future<void> done = promise.get_future();
    // An exception of lastJob ends the worker like any job's; the promise is then destroyed
    // unfulfilled with the job, which ends the wait below.
    post([job = std::move(lastJob), promise = std::move(promise)]() mutable {
      job();
      promise.set_value();
    });
    try {
      done.get();
      ran = true;
    } catch (const std::future_error&) {
      // broken_promise: the worker had ended, or ended before reaching the job.
    }
  }
  stopNow();
  return ran;
}

}  // namespace veltramonic
