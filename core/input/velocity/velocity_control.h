#pragma once

// The phone's pointer acceleration: a gain that grows with the pointer's speed.

#include "core/input/velocity/velocity_tracker.h"

namespace veltramonic::android {

struct VelocityControlParameters {
  // Applied to every delta.
  float scale = 1.0f;
  // Below this speed (pixels per second) no acceleration.
  float lowThreshold = 0.0f;
  // At or above this speed the full acceleration.
  float highThreshold = 0.0f;
  // The gain factor at full acceleration; linear in between.
  float acceleration = 1.0f;
};

class VelocityControl {
 public:
  VelocityControl();

  void setParameters(const VelocityControlParameters& parameters);
  const VelocityControlParameters& parameters() const { return parameters_; }
  void reset();

  // Scales the delta in place by the gain for the speed it makes.
  void move(nsecs_t eventTime, float* deltaX, float* deltaY);

 private:
  // A pause this long restarts the raw position and the history.
  static constexpr nsecs_t kStopTime = 500 * kNanosPerMs;

  VelocityControlParameters parameters_;
  nsecs_t lastMovementTime_;
  Position rawPosition_;
  VelocityTracker tracker_;
};

}  // namespace veltramonic::android
