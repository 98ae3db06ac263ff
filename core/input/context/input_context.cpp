/*
 * Defines the interfaces' virtual destructors out of line and registers the do-nothing
 * remote-mouse-info provider as a component.
 */
#include "core/input/context/input_context.h"

#include "core/common/osal/osal_registrar.h"

namespace veltramonic {

// Storage for the constant, needed wherever it is bound by reference.
const int IInputContext::DEFAULT_MOUSE_SPEED;

IInputContext::~IInputContext() = default;
IWindowState::~IWindowState() = default;
IRemoteMouseInfoProvider::~IRemoteMouseInfoProvider() = default;

VLT_REGISTER_COMPONENT(IRemoteMouseInfoProvider, IRemoteMouseInfoProvider::Dummy,
                       "IRemoteMouseInfoProvider::Dummy");

}  // namespace veltramonic
