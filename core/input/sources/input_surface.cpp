/*
 * Finds the input surface's width and height from the context's rectangle within the screen, or
 * nothing when no usable size exists.
 */
#include "core/input/sources/input_surface.h"

#include "core/common/logging.h"
#include "core/input/context/input_context.h"

namespace veltramonic {

std::optional<InputSurfaceSize> inputSurfaceSize(const boost::shared_ptr<IInputContext>& context) {
  IInputContext::Rect rect{0, 0, 0, 0};
  if (!context || !context->getInputSurfaceRectWithinScreen(rect)) {
    VLT_LOG(4, "no input surface, event dropped");
    return std::nullopt;
  }
  // Subtracting in 64 bits keeps extreme edges from overflowing; for example, right=1920 and
  // left=-100 give width 2020.
  const int64_t width = int64_t(rect.right) - rect.left;
  const int64_t height = int64_t(rect.bottom) - rect.top;
  if (width <= 0 || height <= 0) {
    VLT_LOG(4, "empty input surface %lldx%lld, event dropped", static_cast<long long>(width),
            static_cast<long long>(height));
    return std::nullopt;
  }
  return InputSurfaceSize{width, height};
}

}  // namespace veltramonic
