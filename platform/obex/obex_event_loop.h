#pragma once

// The thread an OBEX engine runs on: one io_context, one named thread. Every socket, timer and
// state change of the engine lives here, and completions and events are called from here, the
// way the platform component raised its events on its own threads.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace veltramonic {
namespace platform {

class ObexEventLoop {
 public:
  explicit ObexEventLoop(const std::string& threadName);
  // Stops the loop and joins the thread. Called on the loop's own thread (the owner released
  // from inside a callback) it cannot join: the thread is detached and ends once the current
  // handler returns, taking the io_context with it.
  ~ObexEventLoop();

  ObexEventLoop(const ObexEventLoop&) = delete;
  ObexEventLoop& operator=(const ObexEventLoop&) = delete;

  boost::asio::io_context& context() { return *context_; }
  bool inLoopThread() const { return std::this_thread::get_id() == threadId_; }

  template <class Job>
  void post(Job job) {
    boost::asio::post(*context_, std::move(job));
  }

  // Runs `job` on the loop and returns its result; in place when called on the loop thread.
  template <class Job, class Result = std::invoke_result_t<Job&>>
  Result call(Job job) {
    if (inLoopThread()) {
      return job();
    }
    std::packaged_task<Result()> task(std::move(job));
    std::future<Result> result = task.get_future();
    boost::asio::post(*context_, std::move(task));
    return result.get();
  }

 private:
  static void run(std::shared_ptr<boost::asio::io_context> context);

  std::shared_ptr<boost::asio::io_context> context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace platform
}  // namespace veltramonic
