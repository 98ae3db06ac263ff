/*
 * Defines the interface's destructor out of line. Registers the placeholder that succeeds at
 * everything with the factory under its own name.
 */
#include "core/input/hid/bluetooth_sdp_controller.h"

#include "core/common/osal/osal_registrar.h"

namespace veltramonic {

IBluetoothSDPController::~IBluetoothSDPController() = default;

VLT_REGISTER_COMPONENT(IBluetoothSDPController, IBluetoothSDPController::Dummy,
                       "IBluetoothSDPController::Dummy");

}  // namespace veltramonic
