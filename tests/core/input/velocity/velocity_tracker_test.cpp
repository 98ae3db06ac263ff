#include "core/input/velocity/velocity_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/common/logging.h"
#include "tests/support/temp_dir.h"

namespace veltramonic::android {
namespace {

struct Trace {
  const char* name;
  std::vector<int> timesMs;
  std::vector<double> xs;  // y is -x/2 throughout, so vy must be -vx/2
};

// 1000 px/s; 200 px/s plus 20000 px/s^2; 1000 px/s with a few pixels of noise at uneven times.
const Trace kConstant{
    "constant", {0, 8, 16, 24, 32, 40, 48, 56, 64, 72}, {0, 8, 16, 24, 32, 40, 48, 56, 64, 72}};
const Trace kAccelerating{
    "accelerating", {0, 10, 20, 30, 40, 50, 60, 70}, {0, 3, 8, 15, 24, 35, 48, 63}};
const Trace kJitter{"jitter", {0, 7, 15, 22, 31, 38, 46, 53}, {0, 10, 13, 26, 28, 40, 45, 56}};

void feed(VelocityTracker& tracker, const Trace& trace, nsecs_t startNs = 0) {
  for (size_t i = 0; i < trace.timesMs.size(); ++i) {
    const Position position{static_cast<float>(trace.xs[i]), static_cast<float>(-trace.xs[i] / 2)};
    tracker.addMovement(startNs + trace.timesMs[i] * kNanosPerMs, PointerIdBits::of(0), &position);
  }
}

// Expected velocities were computed outside the library by a short Python script from the
// formulas alone: exact rational arithmetic, the weighted least-squares fits through the normal
// equations (not Gram-Schmidt), the weights, the integrating filter (velocity and acceleration
// start at zero; the first movement only sets the position) and the legacy average as written.
// The newest sample has weight 1 under delta weighting (it has no newer sample).
TEST(VelocityTracker, EveryStrategyMatchesIndependentlyComputedVelocities) {
  struct Expected {
    const char* strategy;
    double constant;
    double accelerating;
    double jitter;
  };
  const Expected table[] = {
      {"lsq1", 1000.0, 900.0, 1006.4777},           {"lsq2", 1000.0, 1600.0, 1106.4544},
      {"lsq3", 1000.0, 1600.0, 1434.4253},          {"wlsq2-delta", 1000.0, 1600.0, 1099.2846},
      {"wlsq2-central", 1000.0, 1600.0, 1036.1909}, {"wlsq2-recent", 1000.0, 1600.0, 1108.6744},
      {"int1", 994.9586, 1300.7812, 1168.1113},     {"int2", 994.9586, 1300.7812, 1168.1113},
      {"legacy", 1000.0, 817.4159, 1027.6377},
  };
  for (const Expected& expected : table) {
    for (const auto& [trace, velocity] :
         {std::pair<const Trace&, double>{kConstant, expected.constant},
          std::pair<const Trace&, double>{kAccelerating, expected.accelerating},
          std::pair<const Trace&, double>{kJitter, expected.jitter}}) {
      SCOPED_TRACE(std::string(expected.strategy) + " " + trace.name);
      VelocityTracker tracker(expected.strategy);
      feed(tracker, trace);
      float vx = 0;
      float vy = 0;
      ASSERT_TRUE(tracker.getVelocity(0, &vx, &vy));
      // float arithmetic over seconds in float: a relative error of a few 1e-4 at most
      EXPECT_NEAR(vx, velocity, velocity * 5e-4);
      EXPECT_NEAR(vy, -velocity / 2, velocity * 5e-4);
    }
  }
}

TEST(VelocityTracker, IntegratingOfDegreeTwoEstimatesHalfTheAcceleration) {
  // From the same script: the filtered acceleration, halved, after the accelerating trace.
  VelocityTracker tracker("int2");
  feed(tracker, kAccelerating);
  Estimator estimator;
  ASSERT_TRUE(tracker.getEstimator(0, &estimator));
  EXPECT_EQ(estimator.degree, 2u);
  EXPECT_NEAR(estimator.xCoeff[2], 19570.3125, 10);
  EXPECT_FLOAT_EQ(estimator.xCoeff[0], 63);
  EXPECT_EQ(estimator.time, 70 * kNanosPerMs);
}

TEST(VelocityTracker, OneSampleGivesThePositionAndNoVelocity) {
  for (const char* strategy : {"lsq2", "int1", "legacy"}) {
    SCOPED_TRACE(strategy);
    VelocityTracker tracker(strategy);
    const Position position{12, 34};
    tracker.addMovement(5 * kNanosPerMs, PointerIdBits::of(0), &position);
    Estimator estimator;
    ASSERT_TRUE(tracker.getEstimator(0, &estimator));
    EXPECT_EQ(estimator.degree, 0u);
    EXPECT_FLOAT_EQ(estimator.xCoeff[0], 12);
    EXPECT_FLOAT_EQ(estimator.yCoeff[0], 34);
    float vx = 1;
    float vy = 1;
    EXPECT_FALSE(tracker.getVelocity(0, &vx, &vy));
    EXPECT_EQ(vx, 0);
    EXPECT_EQ(vy, 0);
    EXPECT_FALSE(tracker.getVelocity(1, &vx, &vy));  // a pointer never seen
  }
}

TEST(VelocityTracker, APauseOfFortyMillisecondsForgetsTheHistory) {
  struct Case {
    int pauseMs;
    bool velocity;
  };
  for (const Case c : {Case{39, true}, Case{40, false}}) {
    SCOPED_TRACE(c.pauseMs);
    VelocityTracker tracker("lsq2");
    feed(tracker, kConstant);
    const Position position{100, -50};
    tracker.addMovement((72 + c.pauseMs) * kNanosPerMs, PointerIdBits::of(0), &position);
    float vx = 0;
    float vy = 0;
    EXPECT_EQ(tracker.getVelocity(0, &vx, &vy), c.velocity);
  }
}

TEST(VelocityTracker, LeastSquaresLooksBackAHundredMilliseconds) {
  // 2000 px/s up to 40 ms, then 1000 px/s to 168 ms: only samples from 68 ms on are used.
  Trace trace{"two speeds", {}, {}};
  double x = 0;
  for (int t = 0; t <= 168; t += 8) {
    if (t > 0) {
      x += t <= 40 ? 16 : 8;
    }
    trace.timesMs.push_back(t);
    trace.xs.push_back(x);
  }
  VelocityTracker tracker("lsq1");
  feed(tracker, trace);
  float vx = 0;
  float vy = 0;
  ASSERT_TRUE(tracker.getVelocity(0, &vx, &vy));
  EXPECT_NEAR(vx, 1000, 0.5);
}

TEST(VelocityTracker, AtMostSixteenPointersTheHighestIdsDropped) {
  VelocityTracker tracker("lsq1");
  std::vector<Position> positions(20);
  for (int step = 0; step < 3; ++step) {
    for (uint32_t id = 0; id < 20; ++id) {
      positions[id] = Position{static_cast<float>(step * 10 + id), 0};
    }
    tracker.addMovement(step * 10 * kNanosPerMs, PointerIdBits{0xFFFFFu}, positions.data());
  }
  float vx = 0;
  float vy = 0;
  ASSERT_TRUE(tracker.getVelocity(15, &vx, &vy));
  EXPECT_NEAR(vx, 1000, 0.5);
  EXPECT_FALSE(tracker.getVelocity(16, &vx, &vy));
  EXPECT_EQ(tracker.activePointerId(), 0);
}

TEST(VelocityTracker, UnknownNamesFallBackToTheDefault) {
  set_log_level(0);
  VelocityTracker tracker("bogus");
  feed(tracker, kAccelerating);
  float vx = 0;
  float vy = 0;
  ASSERT_TRUE(tracker.getVelocity(0, &vx, &vy));
  EXPECT_NEAR(vx, 1600, 1);  // lsq2, not lsq1's 900
  const std::string log = testing::libraryLog();
  EXPECT_NE(log.find("Unrecognized velocity tracker strategy name 'bogus'."), std::string::npos)
      << log;
}

TEST(VelocityTracker, TheDefaultIsAProcessWideSetting) {
  set_log_level(0);
  EXPECT_EQ(VelocityTracker::defaultStrategy(), "lsq2");
  VelocityTracker::setDefaultStrategy("lsq1");
  VelocityTracker lsq1;
  VelocityTracker::setDefaultStrategy("nothing-like-it");
  VelocityTracker stillWorks;
  VelocityTracker::setDefaultStrategy("lsq2");
  feed(lsq1, kAccelerating);
  feed(stillWorks, kAccelerating);
  float vx = 0;
  float vy = 0;
  ASSERT_TRUE(lsq1.getVelocity(0, &vx, &vy));
  EXPECT_NEAR(vx, 900, 1);
  EXPECT_TRUE(stillWorks.getVelocity(0, &vx, &vy));
  const std::string log = testing::libraryLog();
  EXPECT_NE(log.find("| error]: veltramonic::android::VelocityTracker::VelocityTracker() Could "
                     "not create the default velocity tracker strategy 'nothing-like-it'!"),
            std::string::npos)
      << log;
}

TEST(VelocityTracker, ACopyKeepsItsOwnHistory) {
  VelocityTracker original("lsq2");
  feed(original, kConstant);
  VelocityTracker copy(original);
  const Position far{1000, 0};
  copy.addMovement(80 * kNanosPerMs, PointerIdBits::of(0), &far);
  float vx = 0;
  float vy = 0;
  ASSERT_TRUE(original.getVelocity(0, &vx, &vy));
  EXPECT_NEAR(vx, 1000, 0.5);
  ASSERT_TRUE(copy.getVelocity(0, &vx, &vy));
  EXPECT_GT(vx, 5000);
}

}  // namespace
}  // namespace veltramonic::android
