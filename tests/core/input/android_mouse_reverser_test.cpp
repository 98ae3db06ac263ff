#include "core/input/android_mouse_reverser.h"

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <cstdlib>
#include <utility>

#include "core/common/logging.h"
#include "core/common/osal/osal_factory.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace {

constexpr int64_t kMs = 1000000;

// A reverser on a clock the test sets.
struct ReverserOnClock {
  int64_t now = 7 * kMs;  // creation time: never zero, so offsets are visible
  AndroidMouseReverser reverser{[this] { return now; }};
};

// Sends `count` moves of (dx, dy) at 8 ms intervals through apply, from the creation time on;
// leaves the clock 8 ms after the last one.
void sendSteadily(ReverserOnClock& model, int32_t dx, int32_t dy, int count) {
  const int64_t start = model.now;
  for (int i = 0; i < count; ++i) {
    int32_t x = dx;
    int32_t y = dy;
    model.reverser.apply(x, y, start + i * 8 * kMs);
  }
  model.now = start + count * 8 * kMs;
}

TEST(AndroidMouseReverser, ApplyGivesWhatThePhoneMakesOfTheDeltas) {
  ReverserOnClock model;
  int32_t dx = 14;
  int32_t dy = -7;
  model.reverser.apply(dx, dy, model.now);
  EXPECT_EQ(dx, 14);  // a single movement is not accelerated
  EXPECT_EQ(dy, -7);
  for (int i = 1; i < 6; ++i) {
    dx = 14;
    dy = 0;
    model.reverser.apply(dx, dy, model.now + i * 8 * kMs);
  }
  EXPECT_EQ(dx, 28);  // 1750 px/s: gain 2
}

TEST(AndroidMouseReverser, AnUnacceleratedMotionComesBackUnchanged) {
  ReverserOnClock model;
  int32_t dx = 10;
  int32_t dy = 5;
  model.reverser.reverse(dx, dy);
  EXPECT_EQ(dx, 10);
  EXPECT_EQ(dy, 5);
}

// Whatever direction the pointer moves in, reverse finds the delta that the model turns into
// the wanted motion (checked on a second model with the same history), and leaves its own model
// as it was. The pure left and up cases came back uncorrected when the leading axis was picked
// by signed value.
TEST(AndroidMouseReverser, ReverseFindsTheDeltaForTheWantedMotionInEveryDirection) {
  struct Case {
    const char* name;
    int32_t stepX, stepY;      // the history: 32 px per 8 ms, 4000 px/s, gain 3
    int32_t wantedX, wantedY;  // the motion wanted on the phone
  };
  const Case cases[] = {
      {"pure left", -32, 0, -96, 0},       {"pure right", 32, 0, 96, 0},
      {"pure up", 0, -32, 0, -96},         {"pure down", 0, 32, 0, 96},
      {"left and up", -32, -16, -96, -48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReverserOnClock model;
    ReverserOnClock check;
    sendSteadily(model, c.stepX, c.stepY, 6);
    sendSteadily(check, c.stepX, c.stepY, 6);
    int32_t dx = c.wantedX;
    int32_t dy = c.wantedY;
    model.reverser.reverse(dx, dy);
    // Corrected: a smaller delta in the same direction.
    EXPECT_LT(std::abs(dx) + std::abs(dy), std::abs(c.wantedX) + std::abs(c.wantedY));
    EXPECT_GE(dx * c.wantedX, 0);
    EXPECT_GE(dy * c.wantedY, 0);
    // Sending it makes the wanted motion on the leading axis, within the 2 px the search allows.
    int32_t sentX = dx;
    int32_t sentY = dy;
    check.reverser.apply(sentX, sentY, check.now);
    const bool leadX = std::abs(c.wantedX) >= std::abs(c.wantedY);
    EXPECT_NEAR(leadX ? sentX : sentY, leadX ? c.wantedX : c.wantedY, 2.5);
    // The model was not moved by reverse: the same history answers the same.
    int32_t again = c.wantedX;
    int32_t againY = c.wantedY;
    model.reverser.reverse(again, againY);
    EXPECT_EQ(again, dx);
    EXPECT_EQ(againY, dy);
  }
}

// After a slow history (4 px per 8 ms), no whole delta makes exactly 100 px within 2: the one
// below falls 3 px short and the one above overshoots, so the search runs out its 50 steps,
// says so on the private log, and keeps the last candidate.
TEST(AndroidMouseReverser, ASearchThatCannotLandStopsAfterFiftySteps) {
  set_log_level(kLogTrace);
  set_log_enable_private(true);
  ReverserOnClock model;
  ReverserOnClock check;
  sendSteadily(model, 4, 0, 6);
  sendSteadily(check, 4, 0, 6);
  int32_t dx = 100;
  int32_t dy = 0;
  model.reverser.reverse(dx, dy);
  int32_t sent = dx;
  int32_t sentY = dy;
  check.reverser.apply(sent, sentY, check.now);
  EXPECT_LT(sent, 100);
  EXPECT_GE(sent, 97);
  EXPECT_EQ(dy, 0);
  const std::string log = testing::libraryLog();
  EXPECT_NE(log.find("| trace]: veltramonic::AndroidMouseReverser::reverse: maximum number of "
                     "iteratiuon reached (50)\r\n"),
            std::string::npos)
      << log;
}

TEST(AndroidMouseReverser, TheFactoryBindsItForAndroidOnly) {
  const OSALFactory factory;
  EXPECT_NE(
      boost::dynamic_pointer_cast<AndroidMouseReverser>(factory.create<IMouseReverser>("android")),
      nullptr);
  const auto ios = factory.create<IMouseReverser>("ios");
  ASSERT_NE(boost::dynamic_pointer_cast<IMouseReverser::Dummy>(ios), nullptr);
  int32_t dx = 50;
  int32_t dy = -60;
  ios->apply(dx, dy, 0);
  ios->reverse(dx, dy);
  EXPECT_EQ(dx, 50);
  EXPECT_EQ(dy, -60);
}

}  // namespace
}  // namespace veltramonic
