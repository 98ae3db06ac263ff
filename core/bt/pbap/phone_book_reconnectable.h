#pragma once

// The phone book session that reconnects by itself, exported to the host as
// PhoneBookReconnectable.

#include "core/bt/common/auto_reconnector.h"
#include "core/bt/common/bluetooth_peer.h"
#include "core/bt/pbap/phone_book.h"

namespace veltramonic {

using PhoneBookReconnectable = AutoReconnector<PhoneBook, BluetoothPeer>;

// Compiled once, in phone_book_reconnectable.cpp.
extern template class AutoReconnector<PhoneBook, BluetoothPeer>;

}  // namespace veltramonic
