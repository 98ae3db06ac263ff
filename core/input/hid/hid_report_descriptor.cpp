#include "core/input/hid/hid_report_descriptor.h"

namespace veltramonic {

const std::array<uint8_t, 98> kServiceRecordReportDescriptor = {
    0x05, 0x01,  // Usage Page (Generic Desktop)
    0x09, 0x02,  // Usage (Mouse)
    0xA1, 0x01,  // Collection (Application)
    0x85, 0x01,  //   Report ID (1)
    0x09, 0x01,  //   Usage (Pointer)
    0xA1, 0x00,  //   Collection (Physical)
    0x05, 0x09,  //     Usage Page (Button)
    0x19, 0x01,  //     Usage Minimum (1)
    0x29, 0x03,  //     Usage Maximum (3)
    0x15, 0x00,  //     Logical Minimum (0)
    0x25, 0x01,  //     Logical Maximum (1)
    0x75, 0x01,  //     Report Size (1)
    0x95, 0x03,  //     Report Count (3)
    0x81, 0x02,  //     Input (Data, Variable, Absolute)
    0x75, 0x05,  //     Report Size (5)
    0x95, 0x01,  //     Report Count (1)
    0x81, 0x01,  //     Input (Constant)
    0x05, 0x01,  //     Usage Page (Generic Desktop)
    0x09, 0x30,  //     Usage (X)
    0x09, 0x31,  //     Usage (Y)
    0x09, 0x38,  //     Usage (Wheel)
    0x15, 0x81,  //     Logical Minimum (-127)
    0x25, 0x7F,  //     Logical Maximum (127)
    0x75, 0x08,  //     Report Size (8)
    0x95, 0x02,  //     Report Count (2): two values under three usages, kept (see header)
    0x81, 0x06,  //     Input (Data, Variable, Relative)
    0xC0, 0xC0,  //   End Collection, End Collection
    0x05, 0x01,  // Usage Page (Generic Desktop)
    0x09, 0x06,  // Usage (Keyboard)
    0xA1, 0x01,  // Collection (Application)
    0x85, 0x02,  //   Report ID (2)
    0xA1, 0x00,  //   Collection (Physical)
    0x05, 0x07,  //     Usage Page (Keyboard/Keypad)
    0x19, 0xE0,  //     Usage Minimum (0xE0)
    0x29, 0xE7,  //     Usage Maximum (0xE7)
    0x15, 0x00,  //     Logical Minimum (0)
    0x25, 0x01,  //     Logical Maximum (1)
    0x75, 0x01,  //     Report Size (1)
    0x95, 0x08,  //     Report Count (8)
    0x81, 0x02,  //     Input (Data, Variable, Absolute)
    0x95, 0x08,  //     Report Count (8)
    0x75, 0x08,  //     Report Size (8)
    0x15, 0x00,  //     Logical Minimum (0)
    0x25, 0x65,  //     Logical Maximum (0x65)
    0x05, 0x07,  //     Usage Page (Keyboard/Keypad)
    0x19, 0x00,  //     Usage Minimum (0)
    0x29, 0x65,  //     Usage Maximum (0x65)
    0x81, 0x00,  //     Input (Data, Array, Absolute)
    0xC0, 0xC0,  //   End Collection, End Collection
};

namespace {

using Block = std::vector<uint8_t>;

// Mode 2: id 1, buttons then 16-bit relative X, Y and wheel.
const Block kRelativeMouse = {
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x02,        // Usage (Mouse)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x01,        //   Report ID (1)
    0x09, 0x01,        //   Usage (Pointer)
    0xA1, 0x00,        //   Collection (Physical)
    0x05, 0x09,        //     Usage Page (Button)
    0x19, 0x01,        //     Usage Minimum (1)
    0x29, 0x03,        //     Usage Maximum (3)
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x01,        //     Logical Maximum (1)
    0x75, 0x01,        //     Report Size (1)
    0x95, 0x03,        //     Report Count (3)
    0x81, 0x02,        //     Input (Data, Variable, Absolute): left, right, middle
    0x75, 0x05,        //     Report Size (5)
    0x95, 0x01,        //     Report Count (1)
    0x81, 0x01,        //     Input (Constant)
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x09, 0x30,        //     Usage (X)
    0x09, 0x31,        //     Usage (Y)
    0x09, 0x38,        //     Usage (Wheel)
    0x16, 0x00, 0x80,  //     Logical Minimum (-32768)
    0x26, 0xFF, 0x7F,  //     Logical Maximum (32767)
    0x75, 0x10,        //     Report Size (16)
    0x95, 0x03,        //     Report Count (3)
    0x81, 0x06,        //     Input (Data, Variable, Relative)
    0xC0, 0xC0,        //   End Collection, End Collection
};

// Mode 0: id 3, a fixed byte (0x21), absolute X and Y, the left button in a 16-bit field.
const Block kAbsolutePointer = {
    0x05, 0x01,                    // Usage Page (Generic Desktop)
    0x09, 0x02,                    // Usage (Mouse)
    0xA1, 0x01,                    // Collection (Application)
    0x85, 0x03,                    //   Report ID (3)
    0x09, 0x01,                    //   Usage (Pointer)
    0xA1, 0x00,                    //   Collection (Physical)
    0x75, 0x08,                    //     Report Size (8)
    0x95, 0x01,                    //     Report Count (1)
    0x81, 0x01,                    //     Input (Constant): the fixed byte
    0x05, 0x01,                    //     Usage Page (Generic Desktop)
    0x09, 0x30,                    //     Usage (X)
    0x09, 0x31,                    //     Usage (Y)
    0x15, 0x00,                    //     Logical Minimum (0)
    0x27, 0xFF, 0xFF, 0x00, 0x00,  //     Logical Maximum (65535)
    0x75, 0x10,                    //     Report Size (16)
    0x95, 0x02,                    //     Report Count (2)
    0x81, 0x02,                    //     Input (Data, Variable, Absolute)
    0x05, 0x09,                    //     Usage Page (Button)
    0x09, 0x01,                    //     Usage (1)
    0x25, 0x01,                    //     Logical Maximum (1)
    0x75, 0x01,                    //     Report Size (1)
    0x95, 0x01,                    //     Report Count (1)
    0x81, 0x02,                    //     Input (Data, Variable, Absolute)
    0x75, 0x0F,                    //     Report Size (15)
    0x81, 0x01,                    //     Input (Constant)
    0xC0, 0xC0,                    //   End Collection, End Collection
};

// Mode 1: id 3, one finger on a touch screen, the 19 bytes that arrive after the id.
const Block kDigitizer = {
    0x05, 0x0D,                    // Usage Page (Digitizers)
    0x09, 0x04,                    // Usage (Touch Screen)
    0xA1, 0x01,                    // Collection (Application)
    0x85, 0x03,                    //   Report ID (3)
    0x09, 0x22,                    //   Usage (Finger)
    0xA1, 0x02,                    //   Collection (Logical)
    0x09, 0x42,                    //     Usage (Tip Switch)
    0x15, 0x00,                    //     Logical Minimum (0)
    0x25, 0x01,                    //     Logical Maximum (1)
    0x75, 0x01,                    //     Report Size (1)
    0x95, 0x01,                    //     Report Count (1)
    0x81, 0x02,                    //     Input (Data, Variable, Absolute)
    0x75, 0x07,                    //     Report Size (7)
    0x81, 0x01,                    //     Input (Constant)
    0x09, 0x51,                    //     Usage (Contact Identifier)
    0x26, 0xFF, 0x00,              //     Logical Maximum (255)
    0x75, 0x08,                    //     Report Size (8)
    0x81, 0x02,                    //     Input (Data, Variable, Absolute)
    0x05, 0x01,                    //     Usage Page (Generic Desktop)
    0x27, 0xFF, 0xFF, 0x00, 0x00,  //     Logical Maximum (65535)
    0x75, 0x10,                    //     Report Size (16)
    0x09, 0x30,                    //     Usage (X)
    0x81, 0x02,                    //     Input (Data, Variable, Absolute)
    0x81, 0x01,                    //     Input (Constant): 00 00
    0x09, 0x31,                    //     Usage (Y)
    0x81, 0x02,                    //     Input (Data, Variable, Absolute)
    0x95, 0x02,                    //     Report Count (2)
    0x81, 0x01,                    //     Input (Constant): 00 00 00 00
    0x05, 0x0D,                    //     Usage Page (Digitizers)
    0x09, 0x48,                    //     Usage (Width)
    0x09, 0x49,                    //     Usage (Height)
    0x26, 0xFF, 0x0F,              //     Logical Maximum (4095)
    0x81, 0x02,                    //     Input (Data, Variable, Absolute): FF 0F FF 0F
    0x95, 0x01,                    //     Report Count (1)
    0x81, 0x01,                    //     Input (Constant): 00 00
    0x09, 0x56,                    //     Usage (Scan Time)
    0x26, 0xFF, 0x00,              //     Logical Maximum (255)
    0x75, 0x08,                    //     Report Size (8)
    0x81, 0x02,                    //     Input (Data, Variable, Absolute): the counter's low byte
    0xC0, 0xC0,                    //   End Collection, End Collection
};

// Every mode: id 2, modifiers, a reserved byte, six key slots. The slots take any usage the
// key translator gives, modifiers and the media usages E8-EF included.
const Block kKeyboard = {
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x06,        // Usage (Keyboard)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x02,        //   Report ID (2)
    0x05, 0x07,        //   Usage Page (Keyboard/Keypad)
    0x19, 0xE0,        //   Usage Minimum (0xE0)
    0x29, 0xE7,        //   Usage Maximum (0xE7)
    0x15, 0x00,        //   Logical Minimum (0)
    0x25, 0x01,        //   Logical Maximum (1)
    0x75, 0x01,        //   Report Size (1)
    0x95, 0x08,        //   Report Count (8)
    0x81, 0x02,        //   Input (Data, Variable, Absolute): modifiers
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x01,        //   Report Count (1)
    0x81, 0x01,        //   Input (Constant): reserved byte
    0x95, 0x06,        //   Report Count (6)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x19, 0x00,        //   Usage Minimum (0)
    0x29, 0xFF,        //   Usage Maximum (0xFF)
    0x81, 0x00,        //   Input (Data, Array, Absolute): key slots
    0xC0,              // End Collection
};

// Every mode: consumer keys (ids 4 and 5) and system control keys (id 6). A released key is
// sent as 0, which lies outside each array's logical range: nothing pressed.
const Block kConsumerAndSystemControl = {
    0x05, 0x0C,        // Usage Page (Consumer)
    0x09, 0x01,        // Usage (Consumer Control)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x04,        //   Report ID (4)
    0x15, 0x60,        //   Logical Minimum (96)
    0x26, 0xCC, 0x02,  //   Logical Maximum (716)
    0x19, 0x60,        //   Usage Minimum (0x60)
    0x2A, 0xCC, 0x02,  //   Usage Maximum (0x2CC)
    0x75, 0x10,        //   Report Size (16)
    0x95, 0x02,        //   Report Count (2)
    0x81, 0x00,        //   Input (Data, Array, Absolute)
    0x85, 0x05,        //   Report ID (5)
    0x15, 0x01,        //   Logical Minimum (1)
    0x25, 0x36,        //   Logical Maximum (54)
    0x19, 0x01,        //   Usage Minimum (1)
    0x29, 0x36,        //   Usage Maximum (0x36)
    0x81, 0x00,        //   Input (Data, Array, Absolute)
    0xC0,              // End Collection
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x80,        // Usage (System Control)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x06,        //   Report ID (6)
    0x16, 0x81, 0x00,  //   Logical Minimum (0x81), two bytes: 15 81 would read -127
    0x26, 0x83, 0x00,  //   Logical Maximum (0x83)
    0x19, 0x81,        //   Usage Minimum (System Power Down)
    0x29, 0x83,        //   Usage Maximum (System Wake Up)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x01,        //   Report Count (1)
    0x81, 0x00,        //   Input (Data, Array, Absolute)
    0xC0,              // End Collection
};

}  // namespace

std::vector<uint8_t> linkReportDescriptor(int32_t reportMode) {
  std::vector<uint8_t> descriptor;
  switch (reportMode) {
    case 0:
      descriptor = kAbsolutePointer;
      break;
    case 1:
      descriptor = kDigitizer;
      break;
    case 2:
      descriptor = kRelativeMouse;
      break;
    default:
      break;
  }
  descriptor.insert(descriptor.end(), kKeyboard.begin(), kKeyboard.end());
  descriptor.insert(descriptor.end(), kConsumerAndSystemControl.begin(),
                    kConsumerAndSystemControl.end());
  return descriptor;
}

}  // namespace veltramonic
