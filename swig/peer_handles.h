#pragma once

// How a BluetoothPeer that the library passes by reference reaches a host's director.

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "core/bt/common/bluetooth_peer.h"

namespace veltramonic {

// The host gets a shared handle of the very peer the library passes when a shared pointer owns
// it, so that what the host keeps stays alive and stays the same record; a peer that no shared
// pointer owns crosses as a copy.
inline boost::shared_ptr<BluetoothPeer> vltShareOrCopy(const BluetoothPeer& peer) {
  boost::shared_ptr<const BluetoothPeer> owner = peer.weak_from_this().lock();
  if (owner) {
    return boost::const_pointer_cast<BluetoothPeer>(owner);
  }
  return boost::make_shared<BluetoothPeer>(peer);
}

}  // namespace veltramonic
