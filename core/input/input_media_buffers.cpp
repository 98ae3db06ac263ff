/*
 * Implements the constructors of the mouse, touch and keyboard event buffers. They fill a zeroed
 * record, swapping each multi-byte field into network order when hostToNetwork is set, while
 * single-byte fields are stored as given. The constructors taking a stored record serve copy and
 * take the bytes without converting them again, which keeps an already swapped record from being
 * swapped back.
 */
#include "core/input/input_media_buffers.h"

#include <arpa/inet.h>

namespace veltramonic {

namespace {

int32_t toNetwork(int32_t value, bool hostToNetwork) {
  // The signed value goes through uint32_t so that htonl only reorders its bytes: on a
  // little-endian host, 1 is stored as 0x01000000.
  return hostToNetwork ? static_cast<int32_t>(htonl(static_cast<uint32_t>(value))) : value;
}

uint32_t toNetwork(uint32_t value, bool hostToNetwork) {
  return hostToNetwork ? htonl(value) : value;
}

}  // namespace

IInputMediaBufferMouse::IInputMediaBufferMouse(int32_t x, int32_t y, uint8_t type,
                                               bool hostToNetwork, uint64_t timestamp, int32_t maxX,
                                               int32_t maxY)
    : InputEventBuffer(hostToNetwork, timestamp) {
  // maxX and maxY default to 0, which reads the same in either byte order.
  data_.x = toNetwork(x, hostToNetwork);
  data_.y = toNetwork(y, hostToNetwork);
  data_.type = type;
  data_.maxX = toNetwork(maxX, hostToNetwork);
  data_.maxY = toNetwork(maxY, hostToNetwork);
}

IInputMediaBufferMouse::IInputMediaBufferMouse(const EventData& stored, bool hostToNetwork,
                                               uint64_t timestamp)
    : InputEventBuffer(stored, hostToNetwork, timestamp) {}

// The id and type are single bytes and need no reordering; only x and y are swapped.
IInputMediaBufferTouch::IInputMediaBufferTouch(uint8_t id, int32_t x, int32_t y, uint8_t type,
                                               bool hostToNetwork, uint64_t timestamp)
    : InputEventBuffer(hostToNetwork, timestamp) {
  data_.id = id;
  data_.x = toNetwork(x, hostToNetwork);
  data_.y = toNetwork(y, hostToNetwork);
  data_.type = type;
}

IInputMediaBufferTouch::IInputMediaBufferTouch(const EventData& stored, bool hostToNetwork,
                                               uint64_t timestamp)
    : InputEventBuffer(stored, hostToNetwork, timestamp) {}

IInputMediaBufferKeyboard::IInputMediaBufferKeyboard(uint8_t ch, uint8_t type, uint32_t extra,
                                                     bool hostToNetwork)
    : InputEventBuffer(hostToNetwork, kNoTimestamp) {
  data_.ch = ch;
  data_.type = type;
  // The default extra of 0xFFFFFFFF reads the same after htonl, so only an explicit value changes
  // with the flag.
  data_.extra = toNetwork(extra, hostToNetwork);
}

IInputMediaBufferKeyboard::IInputMediaBufferKeyboard(const EventData& stored, bool hostToNetwork,
                                                     uint64_t timestamp)
    : InputEventBuffer(stored, hostToNetwork, timestamp) {}

}  // namespace veltramonic
