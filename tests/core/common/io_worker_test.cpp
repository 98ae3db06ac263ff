#include "core/common/io_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/exception/exception.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/logging.h"
#include "core/common/safe_io_run.h"
#include "core/common/thread_name.h"
#include "tests/support/temp_dir.h"

// Every TEST runs in a process of its own (tests/CMakeLists.txt), logging into an empty folder
// of its own, so the log file holds only that test's lines.

namespace veltramonic {
namespace {

using namespace std::chrono_literals;
using RunLoop = IoWorker::RunLoop;

constexpr auto kPatience = 20s;  // generous: the TSan build is slow

size_t countOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// The log line (up to its "\r\n") that contains `needle`, or empty.
std::string lineWith(const std::string& text, const std::string& needle) {
  const size_t at = text.find(needle);
  if (at == std::string::npos) {
    return std::string();
  }
  const size_t begin = text.rfind("\r\n", at);
  const size_t start = begin == std::string::npos ? 0 : begin + 2;
  return text.substr(start, text.find("\r\n", at) - start);
}

// Runs `work` on a thread of its own; a hang fails the test and ends the process, which would
// otherwise wait for ever.
template <class Work>
void expectFinishes(Work work, const char* what) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([work = std::move(work), done]() mutable {
    work();
    done->set_value();
  }).detach();
  if (finished.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << what << " hangs";
    std::_Exit(1);
  }
}

template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Whether the future holds a broken promise, waiting for it at most kPatience.
template <class T>
bool isBroken(std::future<T>& future) {
  if (future.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "the future never became ready";
    return false;
  }
  try {
    future.get();
  } catch (const std::future_error& error) {
    return error.code() == std::future_errc::broken_promise;
  }
  return false;
}

template <class T>
bool isReadyNow(std::future<T>& future) {
  return future.wait_for(0s) == std::future_status::ready;
}

// Collects what the process-wide exception signal reports while it is alive.
class SignalRecorder {
 public:
  SignalRecorder()
      : connection_(exceptionSignal().connect([this](std::string text) {
          std::lock_guard<std::mutex> lock(mutex_);
          texts_.push_back(std::move(text));
          changed_.notify_all();
        })) {}

  std::vector<std::string> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return texts_.size() >= count; });
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
  boost::signals2::scoped_connection connection_;
};

TEST(IoWorker, JobsFromSeveralPostersRunOneAtATimeInPostingOrder) {
  IoWorker worker("SmsIoThread", RunLoop::kPlain);
  constexpr int kPosters = 4;
  constexpr int kJobsEach = 400;

  // Touched only by jobs, without a lock: the worker's ordering is what makes this sound (and
  // what the TSan build checks).
  std::vector<std::pair<int, int>> ran;
  std::vector<size_t> seenBefore;
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::atomic<bool> offWorker{false};

  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&, poster] {
      for (int i = 0; i < kJobsEach; ++i) {
        worker.post([&, poster, i] {
          const int now = ++inside;
          int most = mostInside.load();
          while (now > most && !mostInside.compare_exchange_weak(most, now)) {
          }
          if (!worker.inWorkerThread()) {
            offWorker = true;
          }
          seenBefore.push_back(ran.size());
          ran.emplace_back(poster, i);
          std::this_thread::yield();
          --inside;
        });
      }
    });
  }
  for (auto& poster : posters) {
    poster.join();
  }
  worker.drainAndStop("veltramonic::IoWorkerTest::teardown");

  EXPECT_FALSE(worker.inWorkerThread());
  EXPECT_FALSE(offWorker);
  EXPECT_EQ(mostInside.load(), 1);
  ASSERT_EQ(ran.size(), static_cast<size_t>(kPosters * kJobsEach));
  for (size_t k = 0; k < seenBefore.size(); ++k) {
    ASSERT_EQ(seenBefore[k], k) << "job " << k << " did not see the jobs before it";
  }
  std::vector<int> next(kPosters, 0);
  for (const auto& [poster, i] : ran) {
    ASSERT_EQ(i, next[poster]) << "poster " << poster << " out of order";
    ++next[poster];
  }
}

TEST(IoWorker, DrainAndStopRunsEveryJobPostedBeforeAndLogsTheTeardown) {
  set_log_level(0);
  IoWorker worker("PhoneBookIoThread", RunLoop::kPlain);
  int count = 0;  // touched by jobs only until the teardown has joined
  for (int i = 0; i < 200; ++i) {
    worker.post([&count] { ++count; });
  }
  worker.drainAndStop("veltramonic::PhoneBook::teardown");
  EXPECT_EQ(count, 200);
  EXPECT_FALSE(worker.alive());

  const std::string text = testing::libraryLog();
  const size_t start =
      text.find("veltramonic::PhoneBook::teardown() tearing down ioservice - START");
  const size_t completing = text.find("veltramonic::PhoneBook::teardown() completing promise");
  const size_t end = text.find("veltramonic::PhoneBook::teardown() tearing down ioservice - END");
  ASSERT_NE(start, std::string::npos) << text;
  ASSERT_NE(completing, std::string::npos) << text;
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_LT(start, completing);
  EXPECT_LT(completing, end);
  EXPECT_NE(lineWith(text, "tearing down ioservice - START").find("| TARNWELL | debug]: "),
            std::string::npos);
  EXPECT_NE(lineWith(text, "completing promise").find("| TARNWELL | debug]: "), std::string::npos);

  // After the teardown: accepted, never run, promise broken at once. The thread is joined
  // already, so a job that had been queued would have run by now; none can run later.
  bool ranLate = false;
  worker.post([&ranLate] { ranLate = true; });
  auto late = worker.submit([] { return 1; });
  EXPECT_TRUE(isReadyNow(late));
  EXPECT_TRUE(isBroken(late));
  EXPECT_FALSE(ranLate);
}

TEST(IoWorker, StopNowDropsQueuedJobsAndBreaksTheirPromises) {
  IoWorker worker("SmsIoThread", RunLoop::kPlain);
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  worker.post([&started, released] {
    started.set_value();
    released.wait();
  });
  std::vector<std::future<int>> queued;
  for (int i = 0; i < 10; ++i) {
    queued.push_back(worker.submit([i] { return i; }));
  }
  started.get_future().wait();

  std::thread stopper([&worker] { worker.stopNow(); });
  // Release the running job only once the stop is in: the queued jobs must then be dropped.
  ASSERT_TRUE(eventually([&] { return worker.context().stopped(); }));
  release.set_value();
  stopper.join();

  EXPECT_FALSE(worker.alive());
  for (auto& future : queued) {
    EXPECT_TRUE(isBroken(future));
  }
  auto late = worker.submit([] { return 1; });
  EXPECT_TRUE(isReadyNow(late));
  EXPECT_TRUE(isBroken(late));
}

TEST(IoWorker, StopNowDropsPendingTimerHandlers) {
  IoWorker worker("KeyboardSource", RunLoop::kSafe);
  auto timer = std::make_unique<boost::asio::steady_timer>(worker.context(), 1h);
  std::promise<void> fired;
  std::future<void> firing = fired.get_future();
  timer->async_wait([promise = std::move(fired)](const boost::system::error_code&) mutable {
    promise.set_value();
  });
  worker.stopNow();
  EXPECT_TRUE(isBroken(firing));
  timer.reset();  // after the worker's end; the context lives as long as the worker
}

TEST(IoWorker, TimersRunOnTheWorker) {
  IoWorker worker("HidInputClientIoThread", RunLoop::kSafe);
  boost::asio::steady_timer timer(worker.context(), 5ms);
  std::promise<bool> fired;
  timer.async_wait([&](const boost::system::error_code& error) {
    fired.set_value(!error && worker.inWorkerThread());
  });
  auto onWorker = fired.get_future();
  ASSERT_EQ(onWorker.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(onWorker.get());
  worker.stopNow();
}

TEST(IoWorker, DrainAndStopWithRunsTheLastJobAfterTheOthersWithoutLogLines) {
  set_log_level(0);
  IoWorker worker("BluetoothHIDClientManagerIoThread", RunLoop::kSafe);
  std::vector<int> order;
  for (int i = 0; i < 50; ++i) {
    worker.post([&order, i] { order.push_back(i); });
  }
  EXPECT_TRUE(worker.drainAndStopWith([&order] { order.push_back(-1); }));
  ASSERT_EQ(order.size(), 51u);
  EXPECT_EQ(order.back(), -1);
  EXPECT_EQ(testing::libraryLog().find("tearing down ioservice"), std::string::npos);
}

TEST(IoWorker, SubmitCarriesResultsAndExceptionsAndTheWorkerLivesOn) {
  IoWorker worker("UwpObexClient", RunLoop::kPlain);
  auto answer = worker.submit([] { return 42; });
  auto failure = worker.submit([]() -> int { throw std::runtime_error("no response"); });
  auto moveOnly = worker.submit([owned = std::make_unique<int>(7)] { return *owned; });
  EXPECT_EQ(answer.get(), 42);
  EXPECT_THROW(failure.get(), std::runtime_error);
  EXPECT_EQ(moveOnly.get(), 7);
  EXPECT_TRUE(worker.alive());
  auto after = worker.submit([] { return std::string("still running"); });
  EXPECT_EQ(after.get(), "still running");
}

// A job that throws on either run loop: one error line, the exception signal, the worker ends,
// the process goes on, and whatever is posted later never runs.
void checkThrowingJobEndsTheWorker(RunLoop loop, const std::string& functionName) {
  set_log_level(0);
  SignalRecorder signals;
  IoWorker worker("HidInputClientIoThread", loop);
  std::atomic<bool> ranAfter{false};
  worker.post([] { throw std::runtime_error("boom in a job"); });
  auto queuedBehind = worker.submit([&ranAfter] { ranAfter = true; });

  EXPECT_TRUE(isBroken(queuedBehind));
  const std::vector<std::string> texts = signals.waitFor(1);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("boom in a job"), std::string::npos) << texts[0];
  EXPECT_FALSE(worker.alive());

  auto later = worker.submit([&ranAfter] { ranAfter = true; });
  EXPECT_TRUE(isReadyNow(later));
  EXPECT_TRUE(isBroken(later));
  worker.post([&ranAfter] { ranAfter = true; });

  const std::string text = testing::libraryLog();
  const std::string expected = functionName + "() (what: boom in a job) ";
  EXPECT_EQ(countOf(text, "(what: "), 1u) << text;
  EXPECT_EQ(countOf(text, expected), 1u) << text;
  EXPECT_NE(lineWith(text, expected).find("| TARNWELL | error]: "), std::string::npos) << text;
  // The diagnostic text follows what().
  EXPECT_NE(text.find(expected + "Dynamic exception type: std::runtime_error"), std::string::npos)
      << text;

  expectFinishes([&worker] { worker.stopNow(); }, "tearing down an ended worker");
  // The thread is joined now: a job that had slipped into the queue would have run by now.
  EXPECT_FALSE(ranAfter);
}

TEST(IoWorker, KeepServingWorkerLogsAThrowingJobAndRunsTheNextOnes) {
  set_log_level(0);
  SignalRecorder signals;
  IoWorker worker(IoWorker::Options{"ObexClient", RunLoop::kPlain, "", true});
  std::vector<std::future<int>> after;
  for (int i = 0; i < 3; ++i) {
    worker.post([i] { throw std::runtime_error("boom " + std::to_string(i)); });
    after.push_back(worker.submit([i] { return i; }));
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(after[i].wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(after[i].get(), i);
  }
  EXPECT_TRUE(worker.alive());
  const std::vector<std::string> texts = signals.waitFor(3);
  ASSERT_EQ(texts.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(texts[i].find("boom " + std::to_string(i)), std::string::npos) << texts[i];
  }
  const std::string text = testing::libraryLog();
  EXPECT_EQ(countOf(text, "veltramonic::IoWorker::runPlainLoop() (what: boom "), 3u) << text;
  expectFinishes([&worker] { worker.stopNow(); }, "tearing down a serving worker");
}

TEST(IoWorker, CallRunsOnTheWorkerOrInPlaceOnItOrOnceItHasEnded) {
  IoWorker worker("ObexServer", RunLoop::kPlain);
  EXPECT_TRUE(worker.call([&worker] { return worker.inWorkerThread(); }));
  // From a job of the worker itself it must not wait for the queue it is blocking.
  auto nested = worker.submit(
      [&worker] { return worker.call([&worker] { return worker.inWorkerThread() ? 7 : 0; }); });
  ASSERT_EQ(nested.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(nested.get(), 7);
  EXPECT_THROW(worker.call([]() -> int { throw std::runtime_error("refused"); }),
               std::runtime_error);
  // A job's own broken promise is its result, not a sign that the worker ended.
  EXPECT_THROW(worker.call([] {
    std::future<int> orphan;
    {
      std::promise<int> abandoned;
      orphan = abandoned.get_future();
    }
    orphan.get();
  }),
               std::future_error);
  worker.stopNow();
  // Ended, the worker runs the job on the caller's thread (an owner's teardown still happens).
  const std::thread::id caller = std::this_thread::get_id();
  int runs = 0;
  EXPECT_EQ(worker.call([&] { return ++runs, std::this_thread::get_id(); }), caller);
  EXPECT_EQ(runs, 1);
  EXPECT_THROW(worker.call([]() -> int { throw std::runtime_error("refused"); }),
               std::runtime_error);
}

TEST(IoWorker, ThrowingJobEndsASafeLoopWorkerAndTheProcessGoesOn) {
  checkThrowingJobEndsTheWorker(RunLoop::kSafe, "veltramonic::safeIoServiceRunWithPtr");
}

TEST(IoWorker, ThrowingJobEndsAPlainLoopWorkerAndTheProcessGoesOn) {
  checkThrowingJobEndsTheWorker(RunLoop::kPlain, "veltramonic::IoWorker::runPlainLoop");
}

struct BoostOnlyError : virtual boost::exception {};

TEST(SafeIoServiceRun, CatchChainWritesOneLinePerExceptionKind) {
  set_log_level(0);
  SignalRecorder signals;
  auto context = std::make_shared<boost::asio::io_context>();
  const auto runOne = [&context](std::function<void()> job) {
    boost::asio::post(*context, std::move(job));
    context->restart();
    safeIoServiceRunWithPtr(context);
  };
  runOne([] { throw Exception("library failure"); });
  runOne([] { throw std::logic_error("standard failure"); });
  runOne([] { throw BoostOnlyError(); });
  runOne([] { throw 42; });
  // A run that ends without an exception writes and signals nothing.
  context->restart();
  safeIoServiceRunWithPtr(context);

  const std::vector<std::string> texts = signals.waitFor(4);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_NE(texts[0].find("library failure"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("standard failure"), std::string::npos) << texts[1];
  EXPECT_NE(texts[2].find("BoostOnlyError"), std::string::npos) << texts[2];

  const std::string text = testing::libraryLog();
  const std::string prefix = "veltramonic::safeIoServiceRunWithPtr() ";
  EXPECT_EQ(countOf(text, "| TARNWELL | error]: " + prefix), 4u) << text;
  // The library's exception is caught before std::exception: no "(what:" form.
  EXPECT_NE(text.find(prefix + "Dynamic exception type: veltramonic::Exception"), std::string::npos)
      << text;
  EXPECT_NE(text.find(prefix + "(what: standard failure) Dynamic exception type: std::logic_error"),
            std::string::npos)
      << text;
  EXPECT_EQ(countOf(text, "(what: "), 1u) << text;
  EXPECT_NE(lineWith(text, "BoostOnlyError").find("| error]: " + prefix), std::string::npos)
      << text;
  EXPECT_EQ(countOf(text, prefix + "unexpected exception!\r\n"), 1u) << text;
}

TEST(IoWorker, DrainOnAnEndedWorkerReturns) {
  set_log_level(0);
  for (const RunLoop loop : {RunLoop::kSafe, RunLoop::kPlain}) {
    IoWorker worker("PhoneBookIoThread", loop);
    worker.post([] { throw std::runtime_error("ended early"); });
    ASSERT_TRUE(eventually([&worker] { return !worker.alive(); }));
    expectFinishes([&worker] { worker.drainAndStop("veltramonic::PhoneBook::teardown"); },
                   "drain then stop of an ended worker");
  }
  const std::string text = testing::libraryLog();
  EXPECT_EQ(countOf(text, "veltramonic::PhoneBook::teardown() tearing down ioservice - START"), 2u);
  EXPECT_EQ(countOf(text, "veltramonic::PhoneBook::teardown() tearing down ioservice - END"), 2u);
  EXPECT_EQ(countOf(text, "completing promise"), 0u) << text;

  IoWorker manager("BluetoothHIDClientManagerIoThread", RunLoop::kSafe);
  manager.post([] { throw std::runtime_error("ended early"); });
  ASSERT_TRUE(eventually([&manager] { return !manager.alive(); }));
  bool cleaned = false;
  expectFinishes([&] { EXPECT_FALSE(manager.drainAndStopWith([&cleaned] { cleaned = true; })); },
                 "drain then stop with a last job of an ended worker");
  EXPECT_FALSE(cleaned);
}

TEST(IoWorker, LastOwnerReleasedInsideAJobNeitherDeadlocksNorEndsTheProcess) {
  auto worker = std::make_shared<IoWorker>("SelfTeardown", RunLoop::kPlain);
  std::weak_ptr<boost::asio::io_context> context = worker->sharedContext();
  std::promise<void> released;
  IoWorker* const raw = worker.get();
  // The queued job becomes the worker's only owner.
  raw->post([owner = std::move(worker), &released]() mutable {
    owner.reset();  // ~IoWorker on its own thread: stops and hands the thread over
    released.set_value();
  });
  auto done = released.get_future();
  ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
  // The handed-over thread finishes by itself and lets go of the context.
  EXPECT_TRUE(eventually([&context] { return context.expired(); }));
}

TEST(IoWorker, StopEveryLoopEndsEachWorkersThreadAndLeavesTheObjectsUsable) {
  IoWorker plain("SmsIoThread", RunLoop::kPlain);
  IoWorker safe("BluetoothHIDClientManagerIoThread", RunLoop::kSafe);
  IoWorker serving(IoWorker::Options{"ObexServer", RunLoop::kPlain, "", true});
  std::vector<IoWorker*> workers{&plain, &safe, &serving};
  std::promise<void> holdFirst;
  std::shared_future<void> held = holdFirst.get_future().share();
  auto started = std::make_shared<std::promise<void>>();
  // A worker in the middle of a job ends after it; the job queued behind it is dropped.
  auto inJob = plain.submit([held, started] {
    started->set_value();
    held.wait();
  });
  auto queued = plain.submit([] {});
  ASSERT_EQ(started->get_future().wait_for(kPatience), std::future_status::ready);

  IoWorker::stopEveryLoop();
  holdFirst.set_value();
  for (IoWorker* worker : workers) {
    EXPECT_TRUE(eventually([worker] { return !worker->alive(); })) << "a loop goes on";
  }
  EXPECT_NO_THROW(inJob.get());
  EXPECT_THROW(queued.get(), std::future_error);
  // Later posts are dropped, and the owners' teardowns still return.
  EXPECT_THROW(safe.submit([] {}).get(), std::future_error);
  expectFinishes([&] { serving.drainAndStop("veltramonic::ObexServer::teardown"); },
                 "a teardown after every loop was stopped");
}

// The hook runs once, on the worker thread, before the jobs still queued are dropped; one that
// throws is logged and the worker still ends.
TEST(IoWorker, EndHookRunsOnceOnTheWorkerBeforeTheQueuedJobsAreDropped) {
  set_log_level(0);
  IoWorker worker("UwpObexClient", RunLoop::kPlain);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto started = std::make_shared<std::promise<std::thread::id>>();
  worker.post([released, started] {
    started->set_value(std::this_thread::get_id());
    released.wait();
  });
  std::future<std::thread::id> workerThread = started->get_future();
  ASSERT_EQ(workerThread.wait_for(kPatience), std::future_status::ready);
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> queued = token;
  worker.post([token = std::move(token)] {});
  int hooks = 0;
  bool queuedAtHook = false;
  std::thread::id hookThread;
  worker.setEndHook([&] {
    ++hooks;
    queuedAtHook = !queued.expired();
    hookThread = std::this_thread::get_id();
    throw std::runtime_error("hook boom");
  });

  IoWorker::stopEveryLoop();
  release.set_value();
  EXPECT_TRUE(eventually([&worker] { return !worker.alive(); }));
  expectFinishes([&worker] { worker.stopNow(); }, "joining a worker whose hook threw");
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(hookThread, workerThread.get());
  EXPECT_TRUE(queuedAtHook);
  EXPECT_TRUE(queued.expired()) << "the queued job was not dropped after the hook";
  EXPECT_NE(testing::libraryLog().find("the worker's end hook threw: hook boom"),
            std::string::npos);

  IoWorker idle("ObexServer", RunLoop::kPlain);
  int idleHooks = 0;
  idle.setEndHook([&idleHooks] { ++idleHooks; });
  idle.stopNow();
  EXPECT_EQ(idleHooks, 1);
}

// A thread left running when exit() destroys the statics it may still read: the exit must wait
// for the thread of a worker torn down on its own thread first.
TEST(IoWorkerDeathTest, ExitWaitsForAWorkerTornDownOnItsOwnThreadBeforeDestroyingStatics) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> jobEnded{false};
        struct Witness {
          ~Witness() {
            if (!jobEnded) {
              std::_Exit(3);
            }
          }
        };
        // Made before the teardown, so destroyed after what the teardown arranges at exit.
        static Witness witness;
        static std::promise<void> exitStarted;
        auto worker = std::make_shared<IoWorker>("SelfTeardown", RunLoop::kPlain);
        IoWorker* const raw = worker.get();
        std::promise<void> tornDown;
        raw->post([owner = std::move(worker), &tornDown]() mutable {
          owner.reset();
          tornDown.set_value();
          // Still running when the process exits: it ends only once the exit has begun.
          exitStarted.get_future().wait();
          jobEnded = true;
        });
        tornDown.get_future().wait();
        // Registered after the teardown, so it runs first.
        std::atexit([] { exitStarted.set_value(); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(IoWorker, TeardownCalledOnItsOwnThreadReturns) {
  set_log_level(0);
  {
    IoWorker worker("SmsIoThread", RunLoop::kPlain);
    auto stopped = worker.submit([&worker] { worker.stopNow(); });
    ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready);
    EXPECT_NO_THROW(stopped.get());
    EXPECT_TRUE(eventually([&worker] { return !worker.alive(); }));
    worker.stopNow();  // the thread is handed over already: nothing to do
  }
  {
    IoWorker worker("UwpObexClient", RunLoop::kPlain);
    auto drained = worker.submit(
        [&worker] { worker.drainAndStop("veltramonic::UwpObexClient::teardownJobs"); });
    ASSERT_EQ(drained.wait_for(kPatience), std::future_status::ready);
    EXPECT_NO_THROW(drained.get());
    EXPECT_TRUE(eventually([&worker] { return !worker.alive(); }));
  }
  const std::string text = testing::libraryLog();
  const std::string name = "veltramonic::UwpObexClient::teardownJobs() ";
  EXPECT_EQ(countOf(text, name + "tearing down ioservice - START"), 1u) << text;
  EXPECT_EQ(countOf(text, name + "completing promise"), 1u) << text;
  EXPECT_EQ(countOf(text, name + "tearing down ioservice - END"), 1u) << text;
}

TEST(IoWorker, SecondTeardownDoesNothing) {
  set_log_level(0);
  IoWorker worker("PhoneBookIoThread", RunLoop::kPlain);
  worker.drainAndStop("veltramonic::PhoneBook::teardown");
  worker.drainAndStop("veltramonic::PhoneBook::teardown");
  worker.stopNow();
  worker.stopNow();
  bool ran = false;
  EXPECT_FALSE(worker.drainAndStopWith([&ran] { ran = true; }));
  EXPECT_FALSE(ran);
  const std::string text = testing::libraryLog();
  EXPECT_EQ(countOf(text, "tearing down ioservice - START"), 1u) << text;
  EXPECT_EQ(countOf(text, "tearing down ioservice - END"), 1u) << text;

  IoWorker other("SmsIoThread", RunLoop::kPlain);
  other.stopNow();
  other.stopNow();
  other.drainAndStop("veltramonic::Sms::teardown");
  EXPECT_EQ(testing::libraryLog().find("veltramonic::Sms::teardown()"), std::string::npos);
}

TEST(IoWorker, ThreadCarriesItsNameCutTo15Bytes) {
  const auto nameSeenByJob = [](IoWorker& worker) {
    return worker
        .submit([] {
          char name[16] = {};
          pthread_getname_np(pthread_self(), name, sizeof name);
          return std::string(name);
        })
        .get();
  };
  IoWorker sms("SmsIoThread", RunLoop::kPlain);
  EXPECT_EQ(nameSeenByJob(sms), "SmsIoThread");
  IoWorker manager("BluetoothHIDClientManagerIoThread", RunLoop::kSafe);
  EXPECT_EQ(nameSeenByJob(manager), "BluetoothHIDCli");
  IoWorker client("HidInputClientIoThread", RunLoop::kSafe);
  EXPECT_EQ(nameSeenByJob(client), "HidInputClientI");

  std::thread([] {
    setCurrentThreadName("exactly15bytes!");
    EXPECT_EQ(currentThreadName(), "exactly15bytes!");
    setCurrentThreadName("sixteen-bytes-xx");
    EXPECT_EQ(currentThreadName(), "sixteen-bytes-x");
  }).join();
}

TEST(IoWorker, UnnamedWorkerCanTraceItsThreadFunction) {
  set_log_level(0);
  {
    IoWorker::Options options;
    options.traceFunction = "veltramonic::StateMachine::threadFunc";
    IoWorker worker(options);
    worker.submit([] {}).get();
  }
  const std::string text = testing::libraryLog();
  const size_t entering = text.find("Entering function veltramonic::StateMachine::threadFunc");
  const size_t leaving = text.find("Leaving function veltramonic::StateMachine::threadFunc");
  ASSERT_NE(entering, std::string::npos) << text;
  ASSERT_NE(leaving, std::string::npos) << text;
  EXPECT_LT(entering, leaving);
}

}  // namespace
}  // namespace veltramonic
