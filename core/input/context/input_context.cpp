#include "core/input/context/input_context.h"

namespace veltramonic {

const int IInputContext::DEFAULT_MOUSE_SPEED;

IInputContext::~IInputContext() = default;
IWindowState::~IWindowState() = default;
IRemoteMouseInfoProvider::~IRemoteMouseInfoProvider() = default;

}  // namespace veltramonic
