/*
 * Explicitly instantiates the AutoReconnector template over Sms and BluetoothPeer in this unit.
 */
#include "core/bt/map/sms_reconnectable.h"

namespace veltramonic {

template class AutoReconnector<Sms, BluetoothPeer>;

}  // namespace veltramonic
