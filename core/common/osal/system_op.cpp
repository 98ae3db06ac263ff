/*
 * Registers WindowsSystemOp as the ISystemOp implementation named "WindowsSystemOp".
 */
#include "core/common/osal/system_op.h"

#include "core/common/osal/osal_registrar.h"

namespace veltramonic {

VLT_REGISTER_COMPONENT(ISystemOp, uwp_osal::WindowsSystemOp, "WindowsSystemOp");

}  // namespace veltramonic
