/*
 * Copies fixed-size event records out of media buffers and updates the button, modifier and
 * key-slot state a HID report carries whole. The state belongs to the caller and comes in by
 * reference, so each report builder keeps its own copy.
 */
#include "core/input/hid/hid_event_rules.h"

#include <cstring>

namespace veltramonic::hid_rules {

namespace {

template <class Record>
bool copyRecord(IMediaBuffer& buffer, Record& record) {
  const uint8_t* payload = buffer.getRawBuffer();
  // Both checks run before the copy, so a short buffer is never read past its end and the record
  // is left as the caller set it.
  if (payload == nullptr || buffer.getSize() < sizeof(Record)) {
    return false;
  }
  std::memcpy(&record, payload, sizeof(Record));
  return true;
}

}  // namespace

bool readRecord(IMediaBuffer& buffer, IInputMediaBufferMouseEventData& record) {
  return copyRecord(buffer, record);
}

bool readRecord(IMediaBuffer& buffer, IInputMediaBufferKeyboardEventData& record) {
  return copyRecord(buffer, record);
}

bool applyButtonCode(uint8_t code, uint8_t& buttons) {
  switch (code) {
    case kLeftUp:
      // Up codes clear their bit with the complement mask: buttons 0x03 with kLeftUp becomes 0x02,
      // and kLeftDown on 0x02 gives 0x03.
      buttons &= static_cast<uint8_t>(~kLeftButton);
      return true;
    case kLeftDown:
      buttons |= kLeftButton;
      return true;
    case kRightUp:
      buttons &= static_cast<uint8_t>(~kRightButton);
      return true;
    case kRightDown:
      buttons |= kRightButton;
      return true;
    case kMiddleUp:
      buttons &= static_cast<uint8_t>(~kMiddleButton);
      return true;
    case kMiddleDown:
      buttons |= kMiddleButton;
      return true;
    default:
      return false;
  }
}

void applyModifier(uint8_t usage, bool keyDown, uint8_t& modifiers) {
  if (usage < 0xE0 || usage > 0xE7) {
    return;
  }
  // Example: usage 0xE1 gives 1 << 1 = 0x02, and 0xE7 gives 0x80.
  const auto bit = static_cast<uint8_t>(1u << (usage - 0xE0));
  if (keyDown) {
    modifiers |= bit;
  } else {
    modifiers &= static_cast<uint8_t>(~bit);
  }
}

void applyKey(uint8_t usage, bool keyDown, uint8_t* slots, size_t slotCount) {
  if (keyDown) {
    for (size_t i = 0; i < slotCount; ++i) {
      if (slots[i] == 0) {
        slots[i] = usage;
        return;
      }
    }
    return;
  }
  // Key up checks every slot rather than stopping at the first match, so a usage entered into two
  // slots is cleared from both.
  for (size_t i = 0; i < slotCount; ++i) {
    if (slots[i] == usage) {
      slots[i] = 0;
    }
  }
}

}  // namespace veltramonic::hid_rules
