#pragma once

// What the phone will make of a relative mouse delta (apply), and which delta makes a wanted
// motion (reverse).

#include <cstdint>

namespace veltramonic {

class IMouseReverser {
 public:
  class Dummy;

  virtual ~IMouseReverser() = default;
  // Replaces the deltas that were sent by the motion the phone is expected to make, and
  // advances the model. `time` is in nanoseconds of the monotonic clock.
  virtual void apply(int32_t& dx, int32_t& dy, int64_t time) = 0;
  // Replaces the wanted phone-side motion by the delta to send; the model is not changed.
  virtual void reverse(int32_t& dx, int32_t& dy) = 0;
};

// For phones that do not accelerate: both operations leave the deltas as they are.
class IMouseReverser::Dummy : public IMouseReverser {
 public:
  void apply(int32_t&, int32_t&, int64_t) override {}
  void reverse(int32_t&, int32_t&) override {}
};

}  // namespace veltramonic
