#include "core/input/input_media_buffers.h"

#include <arpa/inet.h>

namespace veltramonic {

namespace {

int32_t toNetwork(int32_t value, bool hostToNetwork) {
  return hostToNetwork ? static_cast<int32_t>(htonl(static_cast<uint32_t>(value))) : value;
}

uint32_t toNetwork(uint32_t value, bool hostToNetwork) {
  return hostToNetwork ? htonl(value) : value;
}

}  // namespace

IInputMediaBufferMouse::IInputMediaBufferMouse(int32_t x, int32_t y, uint8_t type,
                                               bool hostToNetwork, uint64_t timestamp, int32_t maxX,
                                               int32_t maxY)
    : InputEventBuffer(EventData{toNetwork(x, hostToNetwork), toNetwork(y, hostToNetwork), type,
                                 toNetwork(maxX, hostToNetwork), toNetwork(maxY, hostToNetwork)},
                       hostToNetwork, timestamp) {}

IInputMediaBufferMouse::IInputMediaBufferMouse(const EventData& stored, bool hostToNetwork,
                                               uint64_t timestamp)
    : InputEventBuffer(stored, hostToNetwork, timestamp) {}

IInputMediaBufferTouch::IInputMediaBufferTouch(uint8_t id, int32_t x, int32_t y, uint8_t type,
                                               bool hostToNetwork, uint64_t timestamp)
    : InputEventBuffer(
          EventData{id, toNetwork(x, hostToNetwork), toNetwork(y, hostToNetwork), type},
          hostToNetwork, timestamp) {}

IInputMediaBufferTouch::IInputMediaBufferTouch(const EventData& stored, bool hostToNetwork,
                                               uint64_t timestamp)
    : InputEventBuffer(stored, hostToNetwork, timestamp) {}

IInputMediaBufferKeyboard::IInputMediaBufferKeyboard(uint8_t ch, uint8_t type, uint32_t extra,
                                                     bool hostToNetwork)
    : InputEventBuffer(EventData{ch, type, toNetwork(extra, hostToNetwork)}, hostToNetwork,
                       kNoTimestamp) {}

IInputMediaBufferKeyboard::IInputMediaBufferKeyboard(const EventData& stored, bool hostToNetwork,
                                                     uint64_t timestamp)
    : InputEventBuffer(stored, hostToNetwork, timestamp) {}

}  // namespace veltramonic
