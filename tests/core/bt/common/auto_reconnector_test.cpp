// The reconnector around a scripted session: which attempts it makes, which waits it arms
// between them (a hand-driven timer stands in for the clock), what the host hears, and that
// destroying it mid-wait or mid-attempt is quiet.

#include "core/bt/common/auto_reconnector.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/io_worker.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace {

using boost::system::error_code;
using std::chrono::milliseconds;

constexpr std::chrono::seconds kPatience(20);

const error_code kRefused = ServiceErrors::code(ServiceErrors::ConnectionRejected);
const error_code kLost = ObexErrors::code(ObexErrors::TransportDisconnected);

// What the test and the session share: the session's answers and what it was asked.
struct Script {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<error_code> answers;  // one per attempt; success once they run out
  bool holdConnects = false;       // keep each attempt unanswered
  IBluetoothService::Completion held;
  size_t attempts = 0;
  size_t disconnects = 0;
  size_t forceDisconnects = 0;
  std::function<void()> atTeardown;

  void notify() { changed.notify_all(); }
  // Waits until `done` holds (under the lock); false when it does not in time.
  template <class Predicate>
  bool waitUntil(Predicate done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kPatience, done);
  }
};

// A session of its own worker that answers connects from the script.
class ScriptedSession : public IBluetoothService {
 public:
  explicit ScriptedSession(std::shared_ptr<Script> script)
      : script_(std::move(script)), worker_("ScriptedSession", IoWorker::RunLoop::kPlain) {}
  ~ScriptedSession() override { teardown(); }

  // Counted when asked, answered in a job.
  void connect(const BluetoothPeer&, const Completion& callback) override {
    {
      std::lock_guard<std::mutex> lock(script_->mutex);
      ++script_->attempts;
      script_->notify();
    }
    worker_.post([this, callback] {
      std::unique_lock<std::mutex> lock(script_->mutex);
      if (script_->holdConnects) {
        script_->held = callback;
        return;
      }
      error_code answer;
      if (!script_->answers.empty()) {
        answer = script_->answers.front();
        script_->answers.pop_front();
      }
      lock.unlock();
      callback(answer);
    });
  }
  void disconnect(const Completion& callback) override {
    worker_.post([this, callback] {
      {
        std::lock_guard<std::mutex> lock(script_->mutex);
        ++script_->disconnects;
      }
      callback({});
    });
  }
  void forceDisconnect(const Completion& callback) override {
    {
      std::lock_guard<std::mutex> lock(script_->mutex);
      ++script_->forceDisconnects;
    }
    callback({});
  }

  // Keeps the worker busy until `resume` is ready: what is queued meanwhile runs in order after.
  void pause(std::shared_future<void> resume) {
    worker_.post([resume] { resume.wait(); });
  }

  // Runs every job queued before it (and what those queue, `rounds` deep).
  void settle(int rounds = 4) {
    for (int i = 0; i < rounds; ++i) {
      worker_.call([] {});
    }
  }

 protected:
  IoWorker& ioWorker() { return worker_; }
  // A held attempt fails as the link closes under it, as a real session's would.
  void teardown() {
    std::function<void()> atTeardown;
    {
      std::lock_guard<std::mutex> lock(script_->mutex);
      atTeardown.swap(script_->atTeardown);
    }
    if (atTeardown) {
      atTeardown();
    }
    worker_.post([script = script_] {
      IBluetoothService::Completion held;
      {
        std::lock_guard<std::mutex> lock(script->mutex);
        held.swap(script->held);
      }
      if (held) {
        held(kRefused);
      }
    });
    worker_.drainAndStop("ScriptedSession::teardown");
  }

 private:
  std::shared_ptr<Script> script_;
  IoWorker worker_;
};

// The waits armed so far, and the one armed now; the test decides when it expires.
class TimerBoard {
 public:
  static TimerBoard& instance() {
    static TimerBoard board;
    return board;
  }

  void arm(boost::asio::io_context* context, milliseconds wait,
           std::function<void(const error_code&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    context_ = context;
    waits_.push_back(wait);
    handler_ = std::move(handler);
    changed_.notify_all();
  }
  // Hands the armed wait's handler to its worker with `result`; false when none is armed.
  bool complete(const error_code& result = {}) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handler_) {
      return false;
    }
    boost::asio::post(*context_, [handler = std::move(handler_), result] { handler(result); });
    handler_ = nullptr;
    return true;
  }
  bool armed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(handler_);
  }
  void drop() {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = nullptr;
  }
  // The waits armed so far, once there are at least `count`.
  std::vector<milliseconds> waits(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return waits_.size() >= count; });
    return waits_;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    waits_.clear();
    handler_ = nullptr;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  boost::asio::io_context* context_ = nullptr;
  std::vector<milliseconds> waits_;
  std::function<void(const error_code&)> handler_;
};

// The timer interface the reconnector uses, driven from the board.
class HandDrivenTimer {
 public:
  explicit HandDrivenTimer(boost::asio::io_context& context) : context_(context) {}
  // Like an asio timer, it takes its pending wait with it.
  ~HandDrivenTimer() { TimerBoard::instance().drop(); }

  void expires_after(milliseconds wait) { wait_ = wait; }
  template <class Handler>
  void async_wait(Handler handler) {
    TimerBoard::instance().arm(&context_, wait_, std::move(handler));
  }
  size_t cancel() {
    return TimerBoard::instance().complete(boost::asio::error::operation_aborted) ? 1 : 0;
  }

 private:
  boost::asio::io_context& context_;
  milliseconds wait_{0};
};

using Reconnector = AutoReconnector<ScriptedSession, BluetoothPeer, HandDrivenTimer>;

// What the host hears: every attempt's result and every onDisconnected.
struct HostEar {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<error_code> results;
  std::vector<error_code> disconnections;

  IBluetoothService::Completion completion() {
    return [this](error_code result) { add(results, result); };
  }
  IBluetoothService::Completion disconnectionSlot() {
    return [this](error_code error) { add(disconnections, error); };
  }
  void add(std::vector<error_code>& to, error_code value) {
    std::lock_guard<std::mutex> lock(mutex);
    to.push_back(value);
    changed.notify_all();
  }
  std::vector<error_code> resultsOnce(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, kPatience, [&] { return results.size() >= count; });
    return results;
  }
  size_t disconnectionCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return disconnections.size();
  }
};

class AutoReconnectorTest : public ::testing::Test {
 protected:
  void SetUp() override { TimerBoard::instance().reset(); }
  void TearDown() override { reconnector_.reset(); }

  void make(std::vector<uint32_t> intervals) {
    reconnector_ = std::make_unique<Reconnector>(std::move(intervals), script_);
    reconnector_->onDisconnected.connect(ear_.disconnectionSlot());
  }
  void connect() { reconnector_->connect(BluetoothPeer(kPhone), ear_.completion()); }
  void scriptFailures(size_t count, error_code failure = kRefused) {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->answers.assign(count, failure);
  }
  size_t attempts() {
    std::lock_guard<std::mutex> lock(script_->mutex);
    return script_->attempts;
  }
  bool waitForAttempts(size_t count) {
    return script_->waitUntil([&] { return script_->attempts >= count; });
  }
  std::vector<milliseconds> waits(size_t count) { return TimerBoard::instance().waits(count); }

  const CMacAddress kPhone{"00:11:22:33:44:55"};
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  HostEar ear_;
  std::unique_ptr<Reconnector> reconnector_;
};

TEST(AutoReconnectorIntervals, AnEmptyListIsRefusedAtConstruction) {
  auto script = std::make_shared<Script>();
  EXPECT_THROW(Reconnector(std::vector<uint32_t>{}, script), std::invalid_argument);
  EXPECT_NO_THROW(Reconnector(std::vector<uint32_t>{0}, script));
}

TEST_F(AutoReconnectorTest, WaitsWalkTheListOnceThenRepeatItsLastValue) {
  set_log_level(kLogTrace);
  struct Case {
    std::vector<uint32_t> intervals;
    size_t failures;
    std::vector<milliseconds> waits;
  };
  const std::vector<Case> cases = {
      {{1000, 5000, 30000},
       5,
       {milliseconds(1000), milliseconds(5000), milliseconds(30000), milliseconds(30000),
        milliseconds(30000)}},
      {{2000}, 3, {milliseconds(2000), milliseconds(2000), milliseconds(2000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.intervals));
    TimerBoard::instance().reset();
    script_ = std::make_shared<Script>();
    ear_.results.clear();
    make(c.intervals);
    scriptFailures(c.failures);
    connect();
    for (size_t wait = 1; wait <= c.failures; ++wait) {
      ASSERT_EQ(waits(wait).size(), wait);
      ASSERT_TRUE(TimerBoard::instance().complete());
    }
    // Every attempt's result reaches the host: the failures, then the success.
    std::vector<error_code> expected(c.failures, kRefused);
    expected.push_back(error_code());
    EXPECT_EQ(ear_.resultsOnce(c.failures + 1), expected);
    reconnector_->settle();
    EXPECT_EQ(waits(c.failures), c.waits);
    EXPECT_FALSE(TimerBoard::instance().armed()) << "no wait after the success";
    EXPECT_EQ(attempts(), c.failures + 1);
    reconnector_.reset();
  }
  // The log counts the retries from 0.
  const std::string log = testing::libraryLog();
  for (const char* line :
       {"interval=1000 ms, retried count=0", "interval=5000 ms, retried count=1",
        "interval=30000 ms, retried count=2", "interval=30000 ms, retried count=4",
        "interval=2000 ms, retried count=2"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(AutoReconnectorTest, ALinkLossRaisesTheSignalAndWaitsFromTheFirstIntervalAgain) {
  make({10, 20, 30});
  scriptFailures(1);
  connect();
  ASSERT_EQ(waits(1).size(), 1u);
  ASSERT_TRUE(TimerBoard::instance().complete());
  ASSERT_EQ(ear_.resultsOnce(2).back(), error_code());  // connected at the second attempt

  reconnector_->dispatchOnDisconnected(kLost);  // from another thread: hops to the worker
  ASSERT_EQ(waits(2).size(), 2u);
  EXPECT_EQ(waits(2)[1], milliseconds(10)) << "the count starts again at 0";
  EXPECT_EQ(ear_.disconnections, std::vector<error_code>{kLost});
  ASSERT_TRUE(TimerBoard::instance().complete());
  ASSERT_TRUE(waitForAttempts(3));
  EXPECT_EQ(ear_.resultsOnce(3).size(), 3u);
}

TEST_F(AutoReconnectorTest, DisconnectDuringAWaitEndsTheRetriesAndSilencesTheLinkLoss) {
  make({10});
  scriptFailures(1);
  connect();
  ASSERT_EQ(waits(1).size(), 1u);
  HostEar disconnected;
  reconnector_->disconnect(disconnected.completion());
  EXPECT_EQ(disconnected.resultsOnce(1), std::vector<error_code>{error_code()});
  EXPECT_FALSE(TimerBoard::instance().armed()) << "the wait is cancelled";

  reconnector_->dispatchOnDisconnected(kLost);
  reconnector_->retryConnect();
  reconnector_->settle();
  EXPECT_EQ(ear_.disconnectionCount(), 0u);
  EXPECT_EQ(attempts(), 1u);
  EXPECT_EQ(waits(1).size(), 1u) << "nothing armed after the disconnect";
  EXPECT_EQ(script_->disconnects, 1u);
}

TEST_F(AutoReconnectorTest, RetryConnectSkipsTheWaitInHand) {
  make({60000, 20});
  scriptFailures(2);
  connect();
  ASSERT_EQ(waits(1).size(), 1u);
  reconnector_->retryConnect();
  ASSERT_TRUE(waitForAttempts(2));
  // The skipped wait counts as a retry: the failed second attempt waits the second interval.
  const std::vector<milliseconds> armed = waits(2);
  ASSERT_EQ(armed.size(), 2u);
  EXPECT_EQ(armed[1], milliseconds(20));
  EXPECT_EQ(ear_.resultsOnce(2), (std::vector<error_code>{kRefused, kRefused}));
}

TEST_F(AutoReconnectorTest, RetryConnectWithoutAWaitDoesNothing) {
  make({10});
  connect();
  ASSERT_EQ(ear_.resultsOnce(1), std::vector<error_code>{error_code()});
  reconnector_->retryConnect();
  reconnector_->settle();
  EXPECT_EQ(attempts(), 1u);
  EXPECT_TRUE(waits(0).empty());
}

TEST_F(AutoReconnectorTest, AConnectDuringAWaitReplacesTheWait) {
  make({10});
  scriptFailures(1);
  connect();
  ASSERT_EQ(waits(1).size(), 1u);
  connect();
  EXPECT_EQ(ear_.resultsOnce(2), (std::vector<error_code>{kRefused, error_code()}));
  reconnector_->settle();
  EXPECT_FALSE(TimerBoard::instance().armed()) << "the first connect's wait is gone";
  EXPECT_EQ(attempts(), 2u);
}

// A connect while the session is up is answered AlreadyConnected: reported, not retried (it
// would fail the same way on every interval), and the session still reconnects after a loss.
TEST_F(AutoReconnectorTest, AConnectFindingTheSessionUpIsReportedNotRetried) {
  const error_code kAlreadyConnected = ServiceErrors::code(ServiceErrors::AlreadyConnected);
  make({10});
  connect();
  ASSERT_EQ(ear_.resultsOnce(1), std::vector<error_code>{error_code()});
  scriptFailures(1, kAlreadyConnected);
  connect();
  EXPECT_EQ(ear_.resultsOnce(2), (std::vector<error_code>{error_code(), kAlreadyConnected}));
  reconnector_->settle();
  EXPECT_FALSE(TimerBoard::instance().armed()) << "no retry of a session that is up";
  EXPECT_EQ(attempts(), 2u);

  reconnector_->dispatchOnDisconnected(kLost);
  ASSERT_EQ(waits(1).size(), 1u) << "a link loss still waits and reconnects";
  ASSERT_TRUE(TimerBoard::instance().complete());
  EXPECT_EQ(ear_.resultsOnce(3).back(), error_code());
}

TEST_F(AutoReconnectorTest, AnExpiredWaitOvertakenByALinkLossMakesNoExtraAttempt) {
  make({10});
  scriptFailures(1);
  connect();
  ASSERT_EQ(waits(1).size(), 1u);
  // The link loss is queued first and arms a new wait; the old wait's expiry, queued after it,
  // is old news.
  std::promise<void> resume;
  reconnector_->pause(resume.get_future().share());
  reconnector_->dispatchOnDisconnected(kLost);
  const bool completed = TimerBoard::instance().complete();
  resume.set_value();
  ASSERT_TRUE(completed);
  ASSERT_EQ(waits(2).size(), 2u);
  reconnector_->settle();
  EXPECT_EQ(attempts(), 1u);
  EXPECT_TRUE(TimerBoard::instance().armed()) << "the new wait stays armed";
  reconnector_->retryConnect();
  EXPECT_TRUE(waitForAttempts(2)) << "and can be skipped";
}

TEST_F(AutoReconnectorTest, ALinkLossAfterForceDisconnectIsNotReportedOrRetried) {
  make({10});
  connect();
  ASSERT_EQ(ear_.resultsOnce(1), std::vector<error_code>{error_code()});
  HostEar forced;
  reconnector_->forceDisconnect(forced.completion());
  EXPECT_EQ(forced.resultsOnce(1), std::vector<error_code>{error_code()});
  EXPECT_EQ(script_->forceDisconnects, 1u) << "the session's own forceDisconnect ran";

  reconnector_->dispatchOnDisconnected(kLost);
  reconnector_->settle();
  EXPECT_EQ(ear_.disconnectionCount(), 0u);
  EXPECT_TRUE(waits(0).empty());
  EXPECT_EQ(attempts(), 1u);
}

TEST_F(AutoReconnectorTest, DestroyedWhileAWaitExpiresItMakesNoAttemptAndCallsNobody) {
  make({10});
  scriptFailures(1);
  connect();
  ASSERT_EQ(waits(1).size(), 1u);
  ASSERT_EQ(ear_.resultsOnce(1).size(), 1u);
  {
    // The wait expires once destruction has begun, before the session's worker stops.
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->atTeardown = [] { TimerBoard::instance().complete(); };
  }
  reconnector_.reset();
  EXPECT_EQ(script_->attempts, 1u);
  EXPECT_EQ(ear_.results.size(), 1u);
}

TEST_F(AutoReconnectorTest, DestroyedMidAttemptTheLateResultReachesNobody) {
  make({10});
  {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->holdConnects = true;
  }
  connect();
  ASSERT_TRUE(script_->waitUntil([&] { return !script_->held.empty(); }));
  // The session's teardown fails the held attempt; the reconnector is past hearing it.
  reconnector_.reset();
  EXPECT_TRUE(script_->held.empty()) << "the held attempt was answered";
  EXPECT_TRUE(ear_.results.empty());
  EXPECT_FALSE(TimerBoard::instance().armed());
}

TEST_F(AutoReconnectorTest, AHostThatLetsGoOfItInItsCallbackEndsTheRetries) {
  make({10});
  scriptFailures(1);
  // The callback runs on the session's worker and destroys the reconnector there, before the
  // failed attempt's wait would be armed.
  std::mutex mutex;
  std::condition_variable changed;
  bool destroyed = false;
  reconnector_->connect(BluetoothPeer(kPhone), [&](error_code) {
    reconnector_.reset();
    std::lock_guard<std::mutex> lock(mutex);
    destroyed = true;
    changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return destroyed; }));
  EXPECT_EQ(attempts(), 1u);
  EXPECT_TRUE(waits(0).empty()) << "no wait armed by a reconnector that is gone";
}

// With the real timer: a long wait armed at destruction is dropped with the session's worker.
TEST(AutoReconnectorSteadyTimer, DestroyedWithALongWaitArmedItReturnsAndCallsNobody) {
  auto script = std::make_shared<Script>();
  script->answers.assign(1, kRefused);
  HostEar ear;
  auto reconnector = std::make_unique<AutoReconnector<ScriptedSession, BluetoothPeer>>(
      std::vector<uint32_t>{600000}, script);
  reconnector->connect(BluetoothPeer(CMacAddress("00:11:22:33:44:55")), ear.completion());
  ASSERT_EQ(ear.resultsOnce(1).size(), 1u);
  reconnector->settle();
  reconnector.reset();
  EXPECT_EQ(script->attempts, 1u);
  EXPECT_EQ(ear.results.size(), 1u);
}

}  // namespace
}  // namespace veltramonic
