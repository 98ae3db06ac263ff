#pragma once

// The MAP session that reconnects by itself, exported to the host as SmsReconnectable.

#include "core/bt/common/auto_reconnector.h"
#include "core/bt/common/bluetooth_peer.h"
#include "core/bt/map/sms.h"

namespace veltramonic {

using SmsReconnectable = AutoReconnector<Sms, BluetoothPeer>;

// Compiled once, in sms_reconnectable.cpp.
extern template class AutoReconnector<Sms, BluetoothPeer>;

}  // namespace veltramonic
