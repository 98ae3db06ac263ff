#include "core/input/sources/relative_mouse_source.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "core/common/logging.h"
#include "core/input/context/input_context.h"
#include "core/input/mouse_reverser.h"
#include "tests/core/input/context/fake_input_context.h"
#include "tests/core/input/sources/recording_target.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace {

using testing::FakeInputContext;
using testing::RecordingTarget;
using Records = std::vector<std::string>;
using std::chrono::milliseconds;

// Jobs wait in a queue until the test runs them; the clock moves only when the test (or a
// delay) advances it, and timers fire as it passes their deadline.
class ManualScheduler : public RelativeMouseScheduler {
 public:
  void post(std::function<void()> job) override { jobs.push_back(std::move(job)); }
  int64_t now() override { return nowNs; }
  void delay(milliseconds duration) override {
    delays.push_back(duration.count());
    nowNs += std::chrono::nanoseconds(duration).count();
  }
  TimerId startTimer(milliseconds duration, std::function<void()> expired) override {
    timers[next] = {nowNs + std::chrono::nanoseconds(duration).count(), std::move(expired)};
    return next++;
  }
  bool cancelTimer(TimerId timer) override { return timers.erase(timer) != 0; }
  void shutdown() override { run(); }

  // Runs the queued jobs, those they post included.
  void run() {
    while (!jobs.empty()) {
      auto job = std::move(jobs.front());
      jobs.pop_front();
      job();
    }
  }
  void advance(milliseconds duration) {
    const int64_t until = nowNs + std::chrono::nanoseconds(duration).count();
    for (;;) {
      auto due = timers.end();
      for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->second.first <= until &&
            (due == timers.end() || it->second.first < due->second.first))
          due = it;
      }
      if (due == timers.end())
        break;
      nowNs = due->second.first;
      auto expired = std::move(due->second.second);
      timers.erase(due);
      post(std::move(expired));
      run();
    }
    nowNs = until;
    run();
  }

  std::deque<std::function<void()>> jobs;
  std::map<TimerId, std::pair<int64_t, std::function<void()>>> timers;
  std::vector<int64_t> delays;
  int64_t nowNs = 1'000'000'000;
  TimerId next = 1;
};

// The phone: 1000 x 600 logical, the same as the fake context's input surface.
struct Fixture {
  explicit Fixture(KVStore configuration = KVStore()) : source(configuration, nullptr, scheduler) {
    source.registerTarget(target);
    context->surface = {100, 50, 1100, 650};
  }
  // Starts, enters Ready (which parks the cursor) and forgets the records so far.
  void ready(int32_t width = 1000, int32_t height = 600) {
    source.start(context);
    source.rmiLogicalDimensions(width, height);
    scheduler->run();
    ASSERT_EQ(source.state(), RelativeMouseSource::State::kReady);
    target->clear();
    scheduler->delays.clear();
  }
  Records run() {
    scheduler->run();
    auto records = target->records();
    target->clear();
    return records;
  }
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
  boost::shared_ptr<FakeInputContext> context = boost::make_shared<FakeInputContext>();
  boost::shared_ptr<RecordingTarget> target = boost::make_shared<RecordingTarget>();
  RelativeMouseSource source;
};

const std::string kPark = "mouse 0 (32767,32767)";

TEST(RelativeMouseSource, StartWaitsForValidDimensionsThenParks) {
  Fixture f;
  f.source.start(f.context);
  f.source.rmiLogicalDimensions(0, 600);
  f.source.mouseLButton(true, 10, 10, 0);  // not handled in Start
  EXPECT_EQ(f.run(), Records{});
  EXPECT_EQ(f.source.state(), RelativeMouseSource::State::kStart);
  f.source.rmiLogicalDimensions(1000, 600);
  EXPECT_EQ(f.run(), Records{kPark});
  EXPECT_EQ(f.source.state(), RelativeMouseSource::State::kReady);
  EXPECT_EQ(f.source.estimate(), std::make_pair(999, 599));
  EXPECT_EQ(f.scheduler->delays, std::vector<int64_t>{100});  // the phone settles
}

TEST(RelativeMouseSource, AFailedRmiServerFinishesTheSource) {
  Fixture f;
  f.source.start(f.context);
  f.source.rmiServerStarted(boost::system::errc::make_error_code(boost::system::errc::io_error));
  f.source.rmiLogicalDimensions(1000, 600);
  EXPECT_EQ(f.run(), Records{});
  EXPECT_EQ(f.source.state(), RelativeMouseSource::State::kFini);
}

// A press moves the phone cursor from the park corner to the click, presses and locks the PC
// pointer; the release unlocks it at the phone cursor's screen position and parks again.
TEST(RelativeMouseSource, AClickLocksAndUnlocks) {
  Fixture f;
  f.ready();
  f.source.mouseLButton(true, 250, 300, 0);
  EXPECT_EQ(f.run(), (Records{"mouse 0 (-749,-299)", "mouse 2 (0,0)"}));
  EXPECT_EQ(f.context->locks, 1);
  EXPECT_EQ(f.source.estimate(), std::make_pair(250, 300));

  f.source.mouseLButton(false, 900, 900, 0);  // a release stays where the cursor is
  EXPECT_EQ(f.run(), (Records{"mouse 1 (0,0)", kPark}));
  ASSERT_EQ(f.context->unlocks.size(), 1u);
  EXPECT_EQ(f.context->unlocks[0].x, 350);  // 100 + 250
  EXPECT_EQ(f.context->unlocks[0].y, 350);  // 50 + 300
  EXPECT_EQ(f.scheduler->delays, (std::vector<int64_t>{0, 100}));
}

TEST(RelativeMouseSource, AnApplePhoneWaitsBeforeThePress) {
  KVStore apple;
  apple.setBoolAt("apple", true);
  Fixture f(apple);
  f.ready();
  f.source.mouseLButton(true, 250, 300, 0);
  f.run();
  EXPECT_EQ(f.scheduler->delays, std::vector<int64_t>{100});
}

TEST(RelativeMouseSource, RawMovesAreScaledAndTurned) {
  struct Case {
    int32_t rotation;
    bool curve;
    int32_t dx, dy;
    Records expected;
  };
  const Case cases[] = {
      {1, false, 3, 0, {"mouse 0 (5,0)"}},  // 3 x speed 10 x 0.16667
      {1, false, -3, 1, {"mouse 0 (-5,1)"}},
      {3, false, 3, -6, {"mouse 0 (-5,10)"}},
      {2, false, 3, -6, {"mouse 0 (-10,-5)"}},
      {4, false, 3, -6, {"mouse 0 (10,5)"}},
      {1, true, 30, -30, {"mouse 0 (7,-7)"}},                     // sqrt(300 x 0.16667) = 7.07
      {1, false, 999, 999, {"mouse 0 (-1,0)", "mouse 0 (1,0)"}},  // the nudge
      {1, false, 0, 0, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.ready();
    f.source.rotationChanged(c.rotation);
    f.source.setCurveMode(c.curve);
    f.source.mouseLButton(true, 500, 300, 0);  // locks the pointer to the source
    f.run();
    f.source.rawMove(c.dx, c.dy);
    EXPECT_EQ(f.run(), c.expected)
        << "rotation " << c.rotation << " (" << c.dx << "," << c.dy << ")";
  }
}

TEST(RelativeMouseSource, RawMovesWithoutTheLockAreIgnored) {
  Fixture f;
  f.ready();
  f.source.rawMove(3, 0);
  EXPECT_EQ(f.run(), Records{});
}

TEST(RelativeMouseSource, TheCurveMovesInStepsOfAtMost420) {
  struct Case {
    int32_t dx;
    Records expected;
  };
  const Case cases[] = {
      {4, {"mouse 0 (7,0)"}},
      {160, {"mouse 0 (50,0)"}},
      {1000, {"mouse 0 (90,0)", "mouse 0 (90,0)", "mouse 0 (50,0)"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.ready(4000, 600);
    f.source.setCurveMode(true);
    // A wheel burst at the surface's left edge brings the cursor to x 0, then a touch move.
    f.source.mouseMove(0, 0, 0);
    f.source.touchMove(0, 0, 0);
    f.run();
    // 4000 logical over a 1000-wide surface: a surface x of dx/4 is a phone x of dx.
    f.source.touchMove(c.dx / 4, 0, 0);
    EXPECT_EQ(f.run(), c.expected) << c.dx;
    EXPECT_EQ(f.source.estimate(), std::make_pair(c.dx, 0));
  }
}

// A wheel burst moves the cursor to the pointer once, sends every wheel record, and parks the
// cursor a second after its last event.
TEST(RelativeMouseSource, AWheelBurstParksASecondAfterItsLastEvent) {
  Fixture f;
  f.ready();
  f.source.mouseMove(500, 300, 0);
  f.source.mouseWheel(true, 1);
  EXPECT_EQ(f.run(), (Records{"mouse 0 (-499,-299)", "mouse 5 (0,1)"}));
  f.scheduler->advance(milliseconds(900));
  f.source.mouseWheel(false, -2);
  EXPECT_EQ(f.run(), Records{"mouse 6 (0,-2)"});  // no second move: the burst goes on
  f.scheduler->advance(milliseconds(999));
  EXPECT_EQ(f.run(), Records{});
  f.scheduler->advance(milliseconds(1));
  EXPECT_EQ(f.run(), Records{kPark});
}

TEST(RelativeMouseSource, AClickCancelsTheWheelTimer) {
  Fixture f;
  f.ready();
  f.source.mouseMove(500, 300, 0);
  f.source.mouseWheel(true, 1);
  f.source.mouseLButton(true, 500, 300, 0);
  f.run();
  f.scheduler->advance(milliseconds(5000));
  EXPECT_EQ(f.run(), Records{});  // the held button is not released by a park
  EXPECT_TRUE(f.scheduler->timers.empty());
}

// A position report younger than the re-sync window after a sent delta may predate it.
TEST(RelativeMouseSource, RmiPositionsResyncOutsideTheWindow) {
  Fixture f;
  f.ready();
  f.source.rmiMouseViewport(2000, 1200, 0);
  f.source.rawMove(999, 999);  // the nudge: two deltas sent now, the estimate unchanged
  f.run();
  f.scheduler->advance(milliseconds(150));
  f.source.rmiMousePosition(400, 400);
  f.run();
  EXPECT_EQ(f.source.estimate(), std::make_pair(999, 599));
  f.scheduler->advance(milliseconds(51));  // 201 ms after the nudge
  f.source.rmiMousePosition(400, 400);
  f.run();
  EXPECT_EQ(f.source.estimate(), std::make_pair(200, 200));
}

TEST(RelativeMouseSource, AnEmptyInputSurfaceDropsTheClick) {
  set_log_level(0);
  Fixture f;
  f.ready();
  f.context->surface = {100, 50, 100, 650};
  f.source.mouseLButton(true, 10, 10, 0);
  f.source.touchMove(10, 10, 1);
  EXPECT_EQ(f.run(), Records{});
  EXPECT_EQ(f.context->locks, 0);
  EXPECT_NE(testing::libraryLog().find("empty input surface"), std::string::npos);
}

TEST(RelativeMouseSource, StopFinishesAndUnlocks) {
  Fixture f;
  f.ready();
  f.source.mouseLButton(true, 500, 300, 0);
  f.run();
  f.source.stop();
  f.source.mouseLButton(false, 500, 300, 0);
  EXPECT_EQ(f.run(), Records{});
  EXPECT_EQ(f.source.state(), RelativeMouseSource::State::kFini);
  EXPECT_EQ(f.context->unlocks.size(), 1u);
}

// The host's remote mouse information reaches the machine: its logical dimensions make it
// Ready, its view port and cursor re-synchronise the estimate.
TEST(RelativeMouseSource, TheRemoteMouseInfoProviderFeedsTheMachine) {
  struct Provider : IRemoteMouseInfoProvider {
    int starts = 0, stops = 0;
    void start() override { ++starts; }
    void stop() override { ++stops; }
  };
  Fixture f;
  auto provider = boost::make_shared<Provider>();
  f.source.setRemoteMouseInfoProvider(provider);
  f.source.start(f.context);
  EXPECT_EQ(provider->starts, 1);
  provider->onLogicalDimensionsChanged(1000, 600, 2.0, 0);
  EXPECT_EQ(f.run(), Records{kPark});
  provider->onCursorViewPortChanged(500, 300, 0);
  f.scheduler->advance(milliseconds(300));
  provider->onCursorMove(100, 150);
  f.run();
  EXPECT_EQ(f.source.estimate(), std::make_pair(200, 300));
  f.source.stop();
  f.run();
  EXPECT_EQ(provider->stops, 1);
  EXPECT_EQ(provider->onCursorMove.num_slots(), 0u);
}

// On the library's worker: a target that calls back into the source from onFrame must not
// deadlock, and the records arrive in order.
TEST(RelativeMouseSource, OnTheWorkerATargetMayCallBackIntoTheSource) {
  struct Reentrant : RecordingTarget {
    RelativeMouseSource* source = nullptr;
    void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override {
      RecordingTarget::onFrame(buffer);
      source->registerTarget(boost::shared_ptr<IMediaElement>(this, [](IMediaElement*) {}));
      source->mouseRButton(false);
    }
  };
  auto context = boost::make_shared<FakeInputContext>();
  auto target = boost::make_shared<Reentrant>();
  RelativeMouseSource source;
  target->source = &source;
  source.registerTarget(target);
  source.start(context);
  source.rmiLogicalDimensions(1000, 600);
  const auto records = target->waitFor(2);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0], kPark);
  EXPECT_EQ(records[1], "mouse 3 (0,0)");
  source.stop();
}

}  // namespace
}  // namespace veltramonic
