/*
 * Holds the single explicit instantiation of the reconnecting phone book session.
 */
#include "core/bt/pbap/phone_book_reconnectable.h"

namespace veltramonic {

template class AutoReconnector<PhoneBook, BluetoothPeer>;

}  // namespace veltramonic
