/*
 * Converts between a 16-bit UUID and its 128-bit form on the base UUID, with the short value held
 * big-endian in bytes 2 and 3.
 */
#include "platform/bluetooth/bluetooth_uuid.h"

#include <algorithm>

namespace veltramonic {
namespace platform {

BluetoothUuid fromShortUuid(std::uint16_t shortForm) {
  BluetoothUuid uuid = kBluetoothBaseUuid;
  uuid[2] = static_cast<std::uint8_t>(shortForm >> 8);
  uuid[3] = static_cast<std::uint8_t>(shortForm);
  return uuid;
}

std::uint16_t shortUuid(const BluetoothUuid& uuid) {
  // Only bytes 2 and 3 may differ from the base UUID; a nonzero byte 0 or 1 marks a 32-bit form,
  // which gives 0.
  if (uuid[0] != 0 || uuid[1] != 0 ||
      !std::equal(uuid.begin() + 4, uuid.end(), kBluetoothBaseUuid.begin() + 4)) {
    return 0;
  }
  return static_cast<std::uint16_t>((uuid[2] << 8) | uuid[3]);
}

}  // namespace platform
}  // namespace veltramonic
