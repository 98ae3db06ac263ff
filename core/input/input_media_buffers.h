#pragma once

// The event buffers of the input path: one mouse, touch or keyboard event each. The record is
// the payload; its multi-byte integers are held in network byte order, and readers convert
// them back with ntohl.

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <cstring>

#include "core/input/media_buffer.h"

namespace veltramonic {

// The records, in the byte layout the report builders read.
struct IInputMediaBufferMouseEventData {
  int32_t x;
  int32_t y;
  uint8_t type;
  int32_t maxX;
  int32_t maxY;
};
static_assert(sizeof(IInputMediaBufferMouseEventData) == 20, "the mouse record is 20 bytes");

struct IInputMediaBufferTouchEventData {
  uint8_t id;
  int32_t x;
  int32_t y;
  uint8_t type;
};
static_assert(sizeof(IInputMediaBufferTouchEventData) == 16, "the touch record is 16 bytes");

// `ch` is the key's scan code; `type` 0 is key down, anything else key up.
struct IInputMediaBufferKeyboardEventData {
  uint8_t ch;
  uint8_t type;
  uint32_t extra;
};
static_assert(sizeof(IInputMediaBufferKeyboardEventData) == 8, "the keyboard record is 8 bytes");

// What the three event buffers share: the timestamp, the record and the byte-order flag.
// Copies are built from the stored record and keep its bytes and the flag.
template <class Derived, class Record, uint8_t Type>
class InputEventBuffer : public IMediaBuffer {
 public:
  boost::shared_ptr<IMediaBuffer> copy(uint8_t /*type*/ = TYPE_UNCHANGED,
                                       uint64_t timestamp = kNoTimestamp) override {
    return boost::shared_ptr<IMediaBuffer>(
        new Derived(data_, hostToNetwork_ != 0, chooseTimestamp(timestamp, timestamp_)));
  }
  // An event record has no separate payload to hand over: the same as copy.
  boost::shared_ptr<IMediaBuffer> soft_copy(uint8_t type = TYPE_UNCHANGED,
                                            uint64_t timestamp = kNoTimestamp) override {
    return copy(type, timestamp);
  }
  using IMediaBuffer::map;
  void* map() override { return &data_; }
  uint8_t getType() override { return Type; }
  uint32_t getSize() override { return sizeof(Record); }
  uint64_t getTimestamp() override { return timestamp_; }
  void setTimestamp(uint64_t timestamp) override { timestamp_ = timestamp; }
  uint8_t* getRawBuffer() override { return reinterpret_cast<uint8_t*>(&data_); }

  const Record& eventData() const { return data_; }
  bool hostToNetwork() const { return hostToNetwork_ != 0; }

 protected:
  // A record of zeros, padding included, for the constructor to fill.
  InputEventBuffer(bool hostToNetwork, uint64_t timestamp)
      : timestamp_(chooseTimestamp(timestamp, kNoTimestamp)),
        hostToNetwork_(hostToNetwork ? 1 : 0) {
    std::memset(&data_, 0, sizeof(Record));
  }
  // A copy of a stored record, byte for byte.
  InputEventBuffer(const Record& stored, bool hostToNetwork, uint64_t timestamp)
      : timestamp_(chooseTimestamp(timestamp, kNoTimestamp)),
        hostToNetwork_(hostToNetwork ? 1 : 0) {
    std::memcpy(&data_, &stored, sizeof(Record));
  }

  uint64_t timestamp_;
  Record data_;
  uint8_t hostToNetwork_;
};

class IInputMediaBufferMouse
    : public InputEventBuffer<IInputMediaBufferMouse, IInputMediaBufferMouseEventData,
                              IMediaBuffer::TYPE_MOUSE_EVENT> {
 public:
  using EventData = IInputMediaBufferMouseEventData;

  // With hostToNetwork true, x, y, maxX and maxY are stored in network order; false means
  // they are given in network order already.
  IInputMediaBufferMouse(int32_t x, int32_t y, uint8_t type, bool hostToNetwork = true,
                         uint64_t timestamp = kNoTimestamp, int32_t maxX = 0, int32_t maxY = 0);

 private:
  friend class InputEventBuffer<IInputMediaBufferMouse, IInputMediaBufferMouseEventData,
                                IMediaBuffer::TYPE_MOUSE_EVENT>;
  IInputMediaBufferMouse(const EventData& stored, bool hostToNetwork, uint64_t timestamp);
};

class IInputMediaBufferTouch
    : public InputEventBuffer<IInputMediaBufferTouch, IInputMediaBufferTouchEventData,
                              IMediaBuffer::TYPE_TOUCH_EVENT> {
 public:
  using EventData = IInputMediaBufferTouchEventData;

  IInputMediaBufferTouch(uint8_t id, int32_t x, int32_t y, uint8_t type, bool hostToNetwork = true,
                         uint64_t timestamp = kNoTimestamp);

 private:
  friend class InputEventBuffer<IInputMediaBufferTouch, IInputMediaBufferTouchEventData,
                                IMediaBuffer::TYPE_TOUCH_EVENT>;
  IInputMediaBufferTouch(const EventData& stored, bool hostToNetwork, uint64_t timestamp);
};

class IInputMediaBufferKeyboard
    : public InputEventBuffer<IInputMediaBufferKeyboard, IInputMediaBufferKeyboardEventData,
                              IMediaBuffer::TYPE_KEYBOARD_EVENT> {
 public:
  using EventData = IInputMediaBufferKeyboardEventData;

  IInputMediaBufferKeyboard(uint8_t ch, uint8_t type, uint32_t extra = 0xFFFFFFFFu,
                            bool hostToNetwork = true);

 private:
  friend class InputEventBuffer<IInputMediaBufferKeyboard, IInputMediaBufferKeyboardEventData,
                                IMediaBuffer::TYPE_KEYBOARD_EVENT>;
  IInputMediaBufferKeyboard(const EventData& stored, bool hostToNetwork, uint64_t timestamp);
};

}  // namespace veltramonic
