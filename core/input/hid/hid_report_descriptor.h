#pragma once

// The HID report descriptors the PC shows the phone.
//
// Two descriptors exist, because two report builders exist:
// - kServiceRecordReportDescriptor, the 98 bytes of the HID service record handed to the host's
//   SDP controller. They describe HIDEventsPacker's reports (mouse id 1 with 8-bit axes,
//   keyboard id 2 with 8 key slots), except that they declare two axis values under three axis
//   usages while the packer sends three (X, Y, wheel). Kept byte for byte: the record's bytes
//   are a value hosts receive and may compare, and a host given more bytes than declared drops the
//   wheel byte rather than misreading X or Y. Mending 95 02 to 95 03 would make the
//   wheel reach such a host, but would not make these bytes describe what the HID link sends.
// - linkReportDescriptor(mode), what the HID link declares to the phone: it describes exactly
//   the reports HIDMediaReportConverter sends in that report mode, which the 98 bytes do not
//   (16-bit axes under id 1, a reserved byte in the keyboard report, ids 3 to 6).
//
// The converter's reports: the Bluetooth HID DATA header A1, the report id, then these bytes
// (16-bit fields little-endian), and how linkReportDescriptor declares them:
//
// | Report         | Mode | Id   | Bytes after the id          | Declared as                    |
// |----------------|------|------|-----------------------------|--------------------------------|
// | keyboard       | all  | 2    | modifiers, 00, 6 key slots  | bits E0-E7, a reserved byte,   |
// |                |      |      |                             | 6 array slots of usages 00-FF  |
// | consumer       | all  | 5, 4 | usage (16), 00 00           | 2 array slots of 16 bits: id 5 |
// |                |      |      |                             | usages 1-54, id 4 96-716       |
// | system control | all  | 6    | usage (8)                   | 1 array slot of usages 81-83   |
// | pointer        | 0    | 3    | 21, X (16), Y (16),         | a constant byte, absolute X, Y |
// |                |      |      | left button (16)            | 0-65535, button 1 in bit 0 of  |
// |                |      |      |                             | the last field, 15 constant    |
// | digitizer      | 1    | 3    | tip, 00, X (16), 00 00,     | a touch screen finger: tip     |
// |                |      |      | Y (16), 00 00, 00 00,       | switch, contact id, absolute   |
// |                |      |      | FF 0F, FF 0F, 00 00,        | X, Y 0-65535, width, height    |
// |                |      |      | counter (low byte)          | 0-4095, scan time 0-255; the   |
// |                |      |      |                             | zero runs constant             |
// | relative mouse | 2    | 1    | buttons, X (16), Y (16),    | 3 buttons, 5 constant bits,    |
// |                |      |      | wheel (16)                  | relative X, Y, wheel -32768 to |
// |                |      |      |                             | 32767                          |
//
// A released consumer or system control key is sent as 0, outside each array's logical range:
// nothing pressed.
//
// The digitizer layout runs on to the counter's high byte and a contact count of 01, but the
// converter sends 21 bytes with the header, so the phone receives the counter's low byte last;
// the descriptor declares the 19 bytes that arrive. Modes 0 and 1 both use id 3 with different
// lengths, so no one descriptor serves every mode: the link declares the one of its mode. Any
// other mode sends no pointer report and declares none.

#include <array>
#include <cstdint>
#include <vector>

namespace veltramonic {

// The HID service record's descriptor, as the host's SDP controller receives it.
extern const std::array<uint8_t, 98> kServiceRecordReportDescriptor;

// What the HID link declares for the report mode its device client answers (0, 1 or 2).
std::vector<uint8_t> linkReportDescriptor(int32_t reportMode);

}  // namespace veltramonic
