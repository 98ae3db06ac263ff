/*
 * Scales relative pointer deltas the way the phone accelerates them. Each delta is added to a
 * running raw position, which is fed to the velocity tracker as pointer 0, and the speed the
 * tracker then estimates picks the gain. setParameters, reset and a pause of kStopTime or more all
 * restart the raw position and the history.
 */
#include "core/input/velocity/velocity_control.h"

#include <cmath>
#include <limits>

namespace veltramonic::android {

VelocityControl::VelocityControl()
    : lastMovementTime_(std::numeric_limits<nsecs_t>::min()), rawPosition_{0, 0} {}

void VelocityControl::setParameters(const VelocityControlParameters& parameters) {
  parameters_ = parameters;
  reset();
}

void VelocityControl::reset() {
  lastMovementTime_ = std::numeric_limits<nsecs_t>::min();
  rawPosition_ = Position{0, 0};
  tracker_.clear();
}

void VelocityControl::move(nsecs_t eventTime, float* deltaX, float* deltaY) {
  // A call with no nonzero axis returns early and leaves the time untouched, so it does not
  // postpone a pause reset.
  const bool movesX = deltaX != nullptr && *deltaX != 0;
  const bool movesY = deltaY != nullptr && *deltaY != 0;
  if (!movesX && !movesY) {
    return;
  }
  if (lastMovementTime_ == std::numeric_limits<nsecs_t>::min() ||
      eventTime >= lastMovementTime_ + kStopTime) {
    rawPosition_ = Position{0, 0};
    tracker_.clear();
  }
  lastMovementTime_ = eventTime;
  if (deltaX != nullptr) {
    rawPosition_.x += *deltaX;
  }
  if (deltaY != nullptr) {
    rawPosition_.y += *deltaY;
  }
  tracker_.addMovement(eventTime, PointerIdBits::of(0), &rawPosition_);

  float gain = parameters_.scale;
  float vx = 0;
  float vy = 0;
  if (tracker_.getVelocity(0, &vx, &vy)) {
    const float speed = std::hypot(vx, vy);
    if (speed >= parameters_.highThreshold) {
      gain *= parameters_.acceleration;
    } else if (speed > parameters_.lowThreshold) {
      // The gain is linear between the thresholds: low 500, high 3000, acceleration 3 and speed
      // 1750 give scale × (1 + 1250 / 2500 × 2) = 2 × scale. When getVelocity finds no estimate,
      // the gain stays at scale.
      gain *= 1 + (speed - parameters_.lowThreshold) /
                      (parameters_.highThreshold - parameters_.lowThreshold) *
                      (parameters_.acceleration - 1);
    }
  }
  if (deltaX != nullptr) {
    *deltaX *= gain;
  }
  if (deltaY != nullptr) {
    *deltaY *= gain;
  }
}

}  // namespace veltramonic::android
