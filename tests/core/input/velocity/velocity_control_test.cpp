#include "core/input/velocity/velocity_control.h"

#include <gtest/gtest.h>

namespace veltramonic::android {
namespace {

VelocityControl phoneControl() {
  VelocityControl control;
  VelocityControlParameters parameters;
  parameters.scale = 1.0f;
  parameters.lowThreshold = 500.0f;
  parameters.highThreshold = 3000.0f;
  parameters.acceleration = 3.0f;
  control.setParameters(parameters);
  return control;
}

// Moves by `step` pixels along x every 8 ms, `count` times; returns the last scaled delta.
float steadyMotion(VelocityControl& control, float step, int count, nsecs_t start = 0) {
  float dx = 0;
  for (int i = 0; i < count; ++i) {
    dx = step;
    float dy = 0;
    control.move(start + i * 8 * kNanosPerMs, &dx, &dy);
  }
  return dx;
}

TEST(VelocityControl, GainFollowsTheSpeedBetweenTheThresholds) {
  // Gains worked by hand from the thresholds 500 and 3000 px/s and acceleration 3: none up to
  // 500, 1 + (v - 500) / 2500 x 2 in between, 3 from 3000 on. The default strategy (lsq2) is
  // exact on a steady motion.
  struct Case {
    float step;  // pixels per 8 ms
    float speed;
    float gain;
  };
  const Case cases[] = {
      {3.2f, 400, 1.0f}, {14, 1750, 2.0f}, {16, 2000, 2.2f}, {24, 3000, 3.0f}, {32, 4000, 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    VelocityControl control = phoneControl();
    EXPECT_NEAR(steadyMotion(control, c.step, 6), c.step * c.gain, 0.01f);
  }
}

TEST(VelocityControl, ASingleMovementHasNoVelocityAndKeepsItsScale) {
  VelocityControl control = phoneControl();
  float dx = 40;
  float dy = -30;
  control.move(0, &dx, &dy);
  EXPECT_EQ(dx, 40);
  EXPECT_EQ(dy, -30);
}

TEST(VelocityControl, APauseOfHalfASecondStartsANewHistory) {
  VelocityControl control = phoneControl();
  EXPECT_NEAR(steadyMotion(control, 32, 6), 96, 0.01f);
  // 600 ms after the last movement: as if it were the first.
  float dx = 32;
  float dy = 0;
  control.move((40 + 600) * kNanosPerMs, &dx, &dy);
  EXPECT_EQ(dx, 32);
}

TEST(VelocityControl, AZeroDeltaChangesNothing) {
  VelocityControl control = phoneControl();
  steadyMotion(control, 32, 6);
  float dx = 0;
  float dy = 0;
  control.move(48 * kNanosPerMs, &dx, &dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  // Still the same steady motion: the zero delta was not recorded as a movement.
  dx = 32;
  control.move(48 * kNanosPerMs, &dx, &dy);
  EXPECT_NEAR(dx, 96, 0.01f);
}

}  // namespace
}  // namespace veltramonic::android
