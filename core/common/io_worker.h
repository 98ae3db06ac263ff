#pragma once

// The worker thread that every session object owns: one io_context, kept running by
// a work guard, on one named std::thread. Public operations of the owner post jobs here and
// return; the jobs run one at a time, in posting order, on the worker thread.
//
// Settled open points (each a deliberate choice over the Windows original):
// - Both run loops contain an exception that escapes a job: it is logged at level 4, announced
//   on exceptionSignal() and ends the worker; the process lives on. The plain loop logs under
//   "veltramonic::IoWorker::runPlainLoop", the safe loop under
//   "veltramonic::safeIoServiceRunWithPtr". The original let it end the process. A worker made
//   with Options::keepServing logs and announces it the same way and runs on.
// - When the worker's loop ends (a teardown or an escaped exception), every job still queued
//   and every pending timer handler is destroyed unrun, on the worker thread, so promises they
//   own are broken and whoever waits on them gets std::future_error (broken_promise) instead
//   of waiting for ever. Jobs posted after that are destroyed at once, unrun. (An I/O object
//   started on the context after that, say a timer's async_wait, keeps its handler until the
//   worker and every sharedContext() holder are gone.)
// - A drain-then-stop teardown of a worker that has already ended does not wait: its drain job
//   is destroyed unrun and the broken promise ends the wait.
// - A teardown called on the worker thread itself (typically the last owner released inside a
//   job) cannot join: it stops the loop, hands the thread over to be joined later and returns;
//   the thread finishes by itself once the current job returns. Such threads are joined at the
//   next such teardown once they have ended, and at the latest when the process exits or the
//   library is unloaded, before any static that existed at the teardown is destroyed. The
//   original refused with std::system_error.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace veltramonic {

class IoWorker {
 public:
  enum class RunLoop {
    kPlain,  // io_context::run; escaping exceptions contained as described above
    kSafe,   // safeIoServiceRunWithPtr
  };

  struct Options {
    // Name given to the thread (cut to 15 bytes); empty leaves the thread unnamed.
    std::string threadName;
    RunLoop runLoop = RunLoop::kPlain;
    // Non-empty: the thread writes "Entering function %s"/"Leaving function %s" with this name
    // around its whole run (the relative-mouse state machine's thread, which has no name).
    std::string traceFunction;
    // An exception escaping a job is logged and announced as above, and then the worker goes
    // on with the next job instead of ending: the OBEX engines, whose jobs are callers'
    // completions, must keep every other session served.
    bool keepServing = false;
  };

  // Starts the thread; returns once the thread has begun (and is named), not once the context
  // runs. Jobs may be posted at once.
  explicit IoWorker(Options options);
  IoWorker(std::string threadName, RunLoop runLoop);
  // Stops at once (queued jobs are dropped) unless the owner tore the worker down already.
  ~IoWorker();

  IoWorker(const IoWorker&) = delete;
  IoWorker& operator=(const IoWorker&) = delete;

  // The context, for steady_timer and other I/O objects whose handlers run on the worker.
  boost::asio::io_context& context() const { return state_->context; }
  // The same, sharing ownership: I/O objects that may outlive the worker hold this.
  std::shared_ptr<boost::asio::io_context> sharedContext() const {
    return std::shared_ptr<boost::asio::io_context>(state_, &state_->context);
  }

  // Queues a job (any callable taking no argument, move-only ones included). Once the worker
  // has ended the job is destroyed at once, unrun.
  template <class Job>
  void post(Job job) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->alive) {
      boost::asio::post(state_->context, std::move(job));
    }
    // else: `job` is destroyed on return, after the lock is released (its destructor may
    // release the worker's last owner).
  }

  // Queues a job and returns a future of its result. The job's exception goes to the future
  // (the worker lives on). A job that never runs (dropped by a stop, or posted to an ended
  // worker) breaks the promise: get() throws std::future_error (broken_promise).
  template <class Job, class Result = std::invoke_result_t<Job&>>
  std::future<Result> submit(Job job) {
    std::packaged_task<Result()> task(std::move(job));
    std::future<Result> future = task.get_future();
    post(std::move(task));
    return future;
  }

  // Runs `job` on the worker and returns its result (or throws its exception); in place when
  // called on the worker thread, where waiting for a queued job would wait for itself. Once the
  // worker has ended (stopped, or ended by an exception) the job runs in place too, after the
  // thread has finished, one such job at a time: an owner's teardown still gets done.
  template <class Job, class Result = std::invoke_result_t<Job&>>
  Result call(Job job) {
    if (inWorkerThread()) {
      return job();
    }
    bool taken = false;  // written by the worker before the future is ready
    std::future<Result> result = submit([&job, &taken]() -> Result {
      taken = true;
      return job();
    });
    try {
      return result.get();
    } catch (const std::future_error& e) {
      if (taken || e.code() != std::future_errc::broken_promise) {
        throw;
      }
    }
    waitUntilThreadEnded();
    std::lock_guard<std::recursive_mutex> lock(afterEndMutex_);
    return job();
  }

  // Runs `hook` on the worker thread once the loop has ended (by a teardown, stopEveryLoop or an
  // exception of a job), before the jobs still queued are dropped: an owner whose callers wait
  // on something only its jobs would finish ends those waits there. An exception of the hook
  // is logged.
  void setEndHook(std::function<void()> hook);

  // Ends the loop of every worker in the process, as a stop does, and returns without waiting;
  // the workers' owners still tear them down as usual. For a host runtime at its exit, which
  // waits for every thread that ever called into it to end.
  static void stopEveryLoop();

  // True until the worker's loop has ended (by a teardown, or by an exception of a job).
  bool alive() const;
  // True when called on the worker thread (before teardown).
  bool inWorkerThread() const;

  // Stop at once: stops the context (queued jobs are dropped, their promises broken) and joins
  // the thread. Does nothing if the worker was torn down already.
  void stopNow();

  // Drain, then stop: logs "%s() tearing down ioservice - START" with `functionName` (the
  // caller's qualified name, VLT_FUNCTION_NAME()), posts a job that logs "%s() completing
  // promise" and fulfils a promise, waits for it (so every job posted before has run), stops
  // and joins, and logs "%s() tearing down ioservice - END"; all lines at level 1. Does nothing
  // if the worker was torn down already. Called on the worker thread it cannot drain: the
  // promise job runs in place, the jobs still queued are dropped, and the thread is joined
  // later (see above).
  void drainAndStop(const char* functionName);

  // The same without the two log lines, with `lastJob` as the posted job (the HID manager's
  // clean-up). Returns whether `lastJob` ran; it does not run if the worker had already ended
  // or ends before reaching it. An exception of `lastJob` is the worker's, like any job's.
  bool drainAndStopWith(std::function<void()> lastJob);

 private:
  // io_context with its protected shutdown() made public: shutdown destroys every queued
  // handler without running it, which is how dropped jobs break their promises.
  class WorkerContext : public boost::asio::io_context {
   public:
    // One thread runs it: asio may then skip work meant for several running threads.
    WorkerContext() : boost::asio::io_context(1) {}
    using boost::asio::execution_context::shutdown;
  };

  // What the thread shares with the owner; the thread holds its own reference, so a worker
  // torn down on its own thread keeps its context until it has finished.
  struct State {
    WorkerContext context;
    std::mutex mutex;
    bool alive = true;  // guarded by mutex
    std::string threadName;
    RunLoop runLoop = RunLoop::kPlain;
    std::string traceFunction;
    bool keepServing = false;
    std::function<void()> endHook;  // guarded by mutex
  };

  static void threadBody(const std::shared_ptr<State>& state);
  void waitUntilThreadEnded() const;

  const std::shared_ptr<State> state_;
  mutable std::mutex threadMutex_;  // guards thread_ and threadEnded_
  std::thread thread_;
  std::shared_future<void> threadEnded_;  // ready once the thread has nothing left to run
  std::recursive_mutex afterEndMutex_;    // one call() job at a time once the worker has ended
};

}  // namespace veltramonic
