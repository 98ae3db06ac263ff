#pragma once

// The model of an Android phone's pointer acceleration behind IMouseReverser.

#include <cstdint>
#include <functional>

#include "core/input/mouse_reverser.h"
#include "core/input/velocity/velocity_control.h"

namespace veltramonic {

class AndroidMouseReverser : public IMouseReverser {
 public:
  // Nanoseconds of a monotonic clock.
  using Clock = std::function<int64_t()>;

  // The steady clock.
  AndroidMouseReverser();
  explicit AndroidMouseReverser(Clock now);

  void apply(int32_t& dx, int32_t& dy, int64_t time) override;
  // A bisection on a copy of the model, at most kMaxIterations steps.
  void reverse(int32_t& dx, int32_t& dy) override;

  static constexpr int kMaxIterations = 50;

 private:
  Clock now_;
  int64_t creationTime_;
  android::VelocityControl control_;
};

}  // namespace veltramonic
