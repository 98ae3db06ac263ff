#pragma once

// The emulated phone's pointer acceleration, after Android's pointer speed control: each
// relative move is multiplied by a gain that depends on how fast the pointer moves,
//
//   speed <= low threshold                 gain = scale
//   low threshold < speed < high threshold gain = scale * (1 + t * (acceleration - 1)),
//                                          t = (speed - low) / (high - low)
//   speed >= high threshold                gain = scale * acceleration
//
// with speed in counts per second, measured over the moves received in a short window (their
// times stamped on receipt). A pause longer than the window starts afresh at the base gain.
// Written for the phone alone: it shares nothing with the library's pointer model, so that a
// click's landing point measures the PC's model against a phone's.

#include <chrono>
#include <deque>

namespace veltramonic::phone::hid {

struct PointerAccelerationSettings {
  double scale = 1.0;
  double lowThreshold = 500.0;  // counts per second
  double highThreshold = 3000.0;
  double acceleration = 3.0;
  std::chrono::milliseconds window{100};
};

class PointerAcceleration {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PointerAcceleration(PointerAccelerationSettings settings = {}) : settings_(settings) {}

  // The gain at `speed` counts per second.
  double gainAt(double speed) const;
  // Takes a move received at `at`; scales dx and dy in place by the gain of the current speed.
  void move(double& dx, double& dy, Clock::time_point at);

 private:
  struct Sample {
    Clock::time_point at;
    double distance;
  };

  const PointerAccelerationSettings settings_;
  std::deque<Sample> recent_;
};

}  // namespace veltramonic::phone::hid
