#pragma once

// The size of the host's input surface, as both mouse sources need it before they scale a
// position.

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <optional>

namespace veltramonic {

class IInputContext;

struct InputSurfaceSize {
  int64_t width;
  int64_t height;
};

// Empty, with a log line, when there is no context, the context has no rectangle, or the
// rectangle is empty (a collapsed window would make the caller divide by zero).
std::optional<InputSurfaceSize> inputSurfaceSize(const boost::shared_ptr<IInputContext>& context);

}  // namespace veltramonic
