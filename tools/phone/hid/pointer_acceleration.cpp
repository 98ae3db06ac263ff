/*
 * Scales relative pointer moves by a gain that grows linearly with the speed measured over a
 * sliding window of recent moves. move() first drops samples older than the window, adds the new
 * one, derives the speed from the samples and applies gainAt() to both axes in place.
 */
#include "tools/phone/hid/pointer_acceleration.h"

#include <cmath>

namespace veltramonic::phone::hid {

double PointerAcceleration::gainAt(double speed) const {
  const PointerAccelerationSettings& s = settings_;
  if (speed <= s.lowThreshold) {
    return s.scale;
  }
  if (speed >= s.highThreshold) {
    return s.scale * s.acceleration;
  }
  // t runs from 0 to 1 between the thresholds: with defaults, 1750 counts per second gives t = 0.5
  // and gain 1 * (1 + 0.5 * 2) = 2.
  const double t = (speed - s.lowThreshold) / (s.highThreshold - s.lowThreshold);
  return s.scale * (1.0 + t * (s.acceleration - 1.0));
}

void PointerAcceleration::move(double& dx, double& dy, Clock::time_point at) {
  // Age is measured from this move's time, so after a pause longer than the window only the new
  // sample remains, the speed is 0, and the gain is the base scale.
  while (!recent_.empty() && at - recent_.front().at > settings_.window) {
    recent_.pop_front();
  }
  recent_.push_back(Sample{at, std::hypot(dx, dy)});
  // The speed over the window: the distance since the oldest sample, over the time since it.
  double speed = 0.0;
  if (recent_.size() >= 2) {
    const double seconds = std::chrono::duration<double>(at - recent_.front().at).count();
    double distance = 0.0;
    // The oldest sample's own distance is skipped, because it was covered before the window's
    // first timestamp. Samples at 0, 10 and 20 ms of 5 counts each give (5 + 5) / 0.02 = 500
    // counts per second.
    for (std::size_t i = 1; i < recent_.size(); ++i) {
      distance += recent_[i].distance;
    }
    // Samples with equal timestamps leave the speed at 0.
    if (seconds > 0.0) {
      speed = distance / seconds;
    }
  }
  const double gain = gainAt(speed);
  dx *= gain;
  dy *= gain;
}

}  // namespace veltramonic::phone::hid
