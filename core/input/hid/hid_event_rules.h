#pragma once

// What both report builders (HIDEventsPacker, HIDMediaReportConverter) read from an event
// buffer and how they keep the state a HID input report carries whole in every report: held
// buttons, modifier bits and pressed keys.

#include <cstddef>
#include <cstdint>

#include "core/input/input_media_buffers.h"
#include "core/input/media_buffer.h"

namespace veltramonic::hid_rules {

// The `type` byte of a mouse record.
enum MouseEventCode : uint8_t {
  kMouseMove = 0,
  kLeftUp = 1,
  kLeftDown = 2,
  kRightUp = 3,
  kRightDown = 4,
  kWheel = 5,
  kWheelAlternate = 6,
  kMiddleUp = 7,
  kMiddleDown = 8,
};

// Bits of the button state byte.
constexpr uint8_t kLeftButton = 0x01;
constexpr uint8_t kRightButton = 0x02;
constexpr uint8_t kMiddleButton = 0x04;

// The event record of a buffer, copied out with its integers still in network order. False
// when the buffer's payload is missing or shorter than the record (a host-made buffer may be).
bool readRecord(IMediaBuffer& buffer, IInputMediaBufferMouseEventData& record);
bool readRecord(IMediaBuffer& buffer, IInputMediaBufferKeyboardEventData& record);

// Sets or clears the button a button code names. False (state unchanged) for a code that
// names no button.
bool applyButtonCode(uint8_t code, uint8_t& buttons);

// Modifier usages E0-E7 set (key down) or clear their bit 0-7; other usages change nothing.
void applyModifier(uint8_t usage, bool keyDown, uint8_t& modifiers);

// Key down: the usage goes into the first slot holding 0, or nowhere when none is free (no
// slot is searched for the usage first). Key up: every slot holding the usage becomes 0.
void applyKey(uint8_t usage, bool keyDown, uint8_t* slots, size_t slotCount);

// Little-endian 16-bit field.
inline void putLittleEndian16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace veltramonic::hid_rules
