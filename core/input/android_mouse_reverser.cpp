#include "core/input/android_mouse_reverser.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/common/logging.h"
#include "core/common/osal/osal_registrar.h"

namespace veltramonic {

namespace {

int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The parameters of the phone's pointer acceleration (pixels per second).
android::VelocityControlParameters phoneParameters() {
  android::VelocityControlParameters parameters;
  parameters.scale = 1.0f;
  parameters.lowThreshold = 500.0f;
  parameters.highThreshold = 3000.0f;
  parameters.acceleration = 3.0f;
  return parameters;
}

// A reverse stops once the model's output is this close to the wanted motion.
constexpr float kCloseEnough = 2.0f;

}  // namespace

AndroidMouseReverser::AndroidMouseReverser() : AndroidMouseReverser(&steadyNow) {}

AndroidMouseReverser::AndroidMouseReverser(Clock now)
    : now_(std::move(now)), creationTime_(now_()) {
  control_.setParameters(phoneParameters());
}

void AndroidMouseReverser::apply(int32_t& dx, int32_t& dy, int64_t time) {
  float x = static_cast<float>(dx);
  float y = static_cast<float>(dy);
  control_.move(time - creationTime_, &x, &y);
  dx = static_cast<int32_t>(x);
  dy = static_cast<int32_t>(y);
}

void AndroidMouseReverser::reverse(int32_t& dx, int32_t& dy) {
  const int64_t t = now_() - creationTime_;
  // The leading axis is the one that moves most. Chosen by magnitude: by signed value, a pure
  // leftward or upward move would lead with the idle axis and come back uncorrected.
  const bool leadX = std::abs(static_cast<int64_t>(dx)) >= std::abs(static_cast<int64_t>(dy));
  const int64_t target = leadX ? dx : dy;
  int64_t other = leadX ? dy : dx;
  int64_t candidate = target;
  int64_t lower = 0;
  int64_t upper = target;
  for (int iteration = 0;; ++iteration) {
    if (iteration == kMaxIterations) {
      ::tarnwell_log_private_fmt(kLogTrace, VLT_LOG_TAG,
                                 "%s: maximum number of iteratiuon reached (%d)",
                                 VLT_FUNCTION_NAME(), kMaxIterations);
      break;
    }
    android::VelocityControl trial = control_;
    float x = static_cast<float>(leadX ? candidate : other);
    float y = static_cast<float>(leadX ? other : candidate);
    trial.move(t, &x, &y);
    const float output = leadX ? x : y;
    const float wanted = static_cast<float>(target);
    if (std::fabs(wanted) > std::fabs(output)) {
      if (std::fabs(wanted - output) < kCloseEnough) {
        break;
      }
      lower = candidate;
    } else {
      if (std::fabs(output - wanted) < kCloseEnough) {
        break;
      }
      upper = candidate;
    }
    const int64_t previous = candidate;
    candidate = (lower + upper) / 2;
    // The other axis keeps its proportion to the leading one.
    other = previous != 0 ? candidate * other / previous : other;
  }
  dx = static_cast<int32_t>(leadX ? candidate : other);
  dy = static_cast<int32_t>(leadX ? other : candidate);
}

}  // namespace veltramonic

VLT_REGISTER_COMPONENT(veltramonic::IMouseReverser, veltramonic::AndroidMouseReverser,
                       "AndroidMouseReverser");
VLT_REGISTER_COMPONENT(veltramonic::IMouseReverser, veltramonic::IMouseReverser::Dummy,
                       "IMouseReverser::Dummy");
