// The phone's pointer acceleration: the velocity-to-gain rule, and the speed it measures from
// the receipt times of the moves.

#include "tools/phone/hid/pointer_acceleration.h"

#include <gtest/gtest.h>

namespace veltramonic::phone::hid {
namespace {

using std::chrono::milliseconds;

TEST(PointerAcceleration, GainFollowsTheThresholds) {
  const PointerAcceleration acceleration;  // scale 1, 500 and 3000 counts/s, acceleration 3
  const struct {
    double speed;
    double gain;
  } cases[] = {{0, 1.0},       {500, 1.0},  {625, 1.1},   {1750, 2.0},
               {2999, 2.9992}, {3000, 3.0}, {100000, 3.0}};
  for (const auto& c : cases) {
    EXPECT_NEAR(acceleration.gainAt(c.speed), c.gain, 1e-9) << c.speed;
  }
  PointerAccelerationSettings slower;
  slower.scale = 0.5;
  EXPECT_NEAR(PointerAcceleration(slower).gainAt(1750), 1.0, 1e-9);
}

TEST(PointerAcceleration, SpeedComesFromTheMovesInTheWindow) {
  PointerAcceleration acceleration;
  const auto start = PointerAcceleration::Clock::time_point() + std::chrono::hours(1);
  double dx = 10;
  double dy = 0;
  // A first move has no speed yet: base gain.
  acceleration.move(dx, dy, start);
  EXPECT_DOUBLE_EQ(dx, 10);
  // 6 + 8 = 10 counts in 10 ms: 1000 counts/s, gain 1.4.
  dx = 6;
  dy = 8;
  acceleration.move(dx, dy, start + milliseconds(10));
  EXPECT_NEAR(dx, 8.4, 1e-9);
  EXPECT_NEAR(dy, 11.2, 1e-9);
  // 20 counts more, 20 ms after the first: 30 counts in 20 ms is 1500 counts/s, gain 1.8.
  dx = 0;
  dy = -20;
  acceleration.move(dx, dy, start + milliseconds(20));
  EXPECT_NEAR(dy, -36, 1e-9);
  // After a pause longer than the window the speed starts afresh.
  dx = 50;
  dy = 0;
  acceleration.move(dx, dy, start + milliseconds(500));
  EXPECT_DOUBLE_EQ(dx, 50);
}

}  // namespace
}  // namespace veltramonic::phone::hid
