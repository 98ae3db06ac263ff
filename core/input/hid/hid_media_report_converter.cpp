/*
 * Converts one input event buffer at a time into a Bluetooth HID input report for the HID link.
 * convertToReport clears the report and dispatches on the buffer type. A keyboard record is
 * offered in turn to the consumer, system control and ordinary key builders, and the first that
 * produces a report wins. A mouse record is laid out for the report mode. HIDReportState carries
 * held modifiers, key slots, mouse buttons and the digitizer counter from call to call, so each
 * report states everything still pressed.
 */
#include "core/input/hid/hid_media_report_converter.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "core/common/logging.h"
#include "core/common/osal/osal_factory.h"
#include "core/common/osal/osal_registrar.h"
#include "core/input/hid/hid_event_rules.h"
#include "core/input/input_media_buffers.h"

namespace veltramonic {

namespace {

constexpr uint8_t kTransactionByte = 0xA1;  // Bluetooth HID DATA, input report
constexpr uint8_t kRelativeMouseReportId = 1;
constexpr uint8_t kKeyboardReportId = 2;
constexpr uint8_t kPointerReportId = 3;  // absolute pointer (mode 0) and digitizer (mode 1)
constexpr uint8_t kWideConsumerReportId = 4;
constexpr uint8_t kNarrowConsumerReportId = 5;
constexpr uint8_t kSystemControlReportId = 6;
// Byte 2 of every mode 0 report, which the mode 0 descriptor declares as a constant byte.
constexpr uint8_t kAbsolutePointerMarker = 0x21;

// Lengths count the A1 header and the id: the keyboard's 10 is A1, id, modifiers, reserved, six
// slots; the consumer's 6 is A1, id, a 16-bit usage, then two zero bytes.
constexpr uint32_t kConsumerReportLength = 6;
constexpr uint32_t kSystemControlReportLength = 3;
constexpr uint32_t kKeyboardReportLength = 10;
constexpr uint32_t kPointerReportLength = 9;
// The digitizer layout runs to byte 22 (the counter's high byte, then a contact count of 1),
// but 21 bytes are sent: the phone receives the counter's low byte last.
constexpr uint32_t kDigitizerReportLength = 21;

// translateKey's result is masked to its low byte, so kNoTranslation (0xFFFFFFFF) arrives here as
// 0xFF; usage 0xFF can therefore never be sent as a key.
constexpr uint8_t kNoKeyTranslation = 0xFF;
constexpr uint32_t kNoConsumerKey = static_cast<uint32_t>(-1);

// The qualified names the key steps' lines carry, whichever step writes them.
constexpr const char* kParseKeyboardEvent =
    "veltramonic::HIDMediaReportConverter::parseKeyboardEvent";
constexpr const char* kConvertToReport = "veltramonic::HIDMediaReportConverter::convertToReport";

// Record fields are converted from network order, and the low 16 bits are kept. A delta of -3
// (0xFFFFFFFD) becomes 0xFFFD, which is -3 again in the 16-bit signed relative fields.
uint16_t low16(int32_t networkOrder) {
  return static_cast<uint16_t>(ntohl(static_cast<uint32_t>(networkOrder)) & 0xFFFF);
}

// Modes 0 and 1 carry the left button alone: its field after the record's code.
uint8_t leftButtonField(uint8_t code, uint8_t& buttons) {
  // A move reports the held left bit, so a drag keeps the button down. Codes other than move, left
  // up and left down give 0 and leave `buttons` untouched.
  switch (code) {
    case hid_rules::kMouseMove:
      return (buttons & hid_rules::kLeftButton) != 0 ? 1 : 0;
    case hid_rules::kLeftUp:
    case hid_rules::kLeftDown:
      hid_rules::applyButtonCode(code, buttons);
      return code == hid_rules::kLeftDown ? 1 : 0;
    default:
      return 0;
  }
}

}  // namespace

HIDMediaReportConverter::HIDMediaReportConverter(const KVStore& configuration) {
  VLT_TRACE_FUNCTION();
  // The empty name asks the factory for its default IHIDKeyTranslator implementation.
  translator_ = OSALFactory().create<IHIDKeyTranslator>("", configuration);
}

HIDMediaReportConverter::HIDMediaReportConverter(boost::shared_ptr<IHIDKeyTranslator> translator)
    : translator_(std::move(translator)) {}

bool HIDMediaReportConverter::convertToReport(const boost::shared_ptr<IMediaBuffer>& buffer,
                                              int32_t mode, HIDReportState& state,
                                              HIDReportBuffer& report) {
  // Resetting first means a false return leaves length 0. It also means every byte a builder skips
  // is zero, which the digitizer's constant runs rely on.
  report = HIDReportBuffer();
  switch (buffer->getType()) {
    case IMediaBuffer::TYPE_KEYBOARD_EVENT:
      if (!parseKeyboardEvent(*buffer, state, report)) {
        VLT_LOG_AS(kConvertToReport, kLogError, "error parsing keyboard event.");
        return false;
      }
      return true;
    case IMediaBuffer::TYPE_MOUSE_EVENT:
      // Mouse failures are not logged here, unlike keyboard ones.
      return parseMouseEvent(*buffer, mode, state, report);
    default:
      return false;
  }
}

bool HIDMediaReportConverter::parseKeyboardEvent(IMediaBuffer& buffer, HIDReportState& state,
                                                 HIDReportBuffer& report) {
  VLT_TRACE_FUNCTION();
  IInputMediaBufferKeyboardEventData record{};
  if (!hid_rules::readRecord(buffer, record)) {
    return false;
  }
  // Type 0 is a press; any other value counts as a release.
  const bool keyDown = record.type == 0;
  // The || chain stops at the first builder that fills the report. A scan code with a consumer
  // translation inside 1-54 or 96-716 never reaches the keyboard report, while one outside those
  // ranges still falls through to the next builders.
  return parseConsumerKey(record.ch, keyDown, report) ||
         parseSystemControlKey(record.ch, keyDown, report) ||
         parseKey(buffer, record.ch, keyDown, state, report);
}

bool HIDMediaReportConverter::parseConsumerKey(uint8_t scanCode, bool keyDown,
                                               HIDReportBuffer& report) {
  const uint32_t usage = translator_->translateConsumerKey(scanCode);
  if (usage == kNoConsumerKey) {
    return false;
  }
  tarnwell_log_private_fmt(kLogTrace, VLT_LOG_TAG, "%s() translated %02x to %04x",
                           kParseKeyboardEvent, scanCode, usage);
  uint8_t reportId = 0;
  // The ranges match the descriptor's two consumer arrays: usage 0xE9 (233) goes under id 4, usage
  // 0x30 (48) under id 5.
  if (usage >= 1 && usage <= 54) {
    reportId = kNarrowConsumerReportId;
  } else if (usage >= 96 && usage <= 716) {
    reportId = kWideConsumerReportId;
  } else {
    tarnwell_log_private_fmt(kLogTrace, VLT_LOG_TAG,
                             "%s() %04x is out of range consumer key. discarding.",
                             kParseKeyboardEvent, usage);
    return false;
  }
  // Usages fit 16 bits because both ranges end at or below 716. Bytes 4-5 stay zero from the
  // reset, leaving the second array slot empty.
  const uint16_t sent = keyDown ? static_cast<uint16_t>(usage) : 0;
  report.bytes[0] = kTransactionByte;
  report.bytes[1] = reportId;
  hid_rules::putLittleEndian16(&report.bytes[2], sent);
  report.length = kConsumerReportLength;
  tarnwell_log_private_fmt(kLogTrace, VLT_LOG_TAG,
                           "%s() BT report: btCode=%02x, reportId=%02x, keys=%04x%04x",
                           kParseKeyboardEvent, kTransactionByte, reportId, sent, 0u);
  return true;
}

bool HIDMediaReportConverter::parseSystemControlKey(uint8_t scanCode, bool keyDown,
                                                    HIDReportBuffer& report) {
  const uint32_t usage = translator_->translateSystemControlKey(scanCode);
  if (usage == IHIDKeyTranslator::kNoTranslation) {
    return false;
  }
  // Only the low byte is sent, matching the 8-bit slot declared for usages 0x81-0x83.
  const uint8_t sent = keyDown ? static_cast<uint8_t>(usage & 0xFF) : 0;
  report.bytes[0] = kTransactionByte;
  report.bytes[1] = kSystemControlReportId;
  report.bytes[2] = sent;
  report.length = kSystemControlReportLength;
  tarnwell_log_private_fmt(kLogTrace, VLT_LOG_TAG,
                           "%s() SystemControl - BT report: btCode=%02x, reportId=%02x, keys=0x%x",
                           kParseKeyboardEvent, kTransactionByte, kSystemControlReportId, sent);
  return true;
}

bool HIDMediaReportConverter::parseKey(IMediaBuffer& buffer, uint8_t scanCode, bool keyDown,
                                       HIDReportState& state, HIDReportBuffer& report) {
  // Returning false also makes convertToReport log a parse error for this record.
  if (scanCode == 0) {
    VLT_LOG_AS(kParseKeyboardEvent, kLogWarning,
               "Currently not translating such keys because they usually have an effect on "
               "Windows so they are not considered transferrable");
    // Marks the record as one the converter refused, for whoever reads it after the call.
    uint8_t* payload = buffer.getRawBuffer();
    const uint32_t zero = 0;
    std::memcpy(payload + offsetof(IInputMediaBufferKeyboardEventData, extra), &zero, sizeof(zero));
    return false;
  }
  // The key is looked up with the scan code alone; keyDown only decides below whether the usage is
  // added or removed.
  const auto usage = static_cast<uint8_t>(translator_->translateKey(scanCode) & 0xFF);
  tarnwell_log_private_fmt(kLogTrace, VLT_LOG_TAG,
                           "%s() translated scan code 0x%02x to 0x%02x (%d to %d)",
                           kParseKeyboardEvent, scanCode, usage, scanCode, usage);
  if (usage == kNoKeyTranslation) {
    tarnwell_log_private_fmt(kLogError, VLT_LOG_TAG, "%s() failed translating keycode: %d",
                             kParseKeyboardEvent, scanCode);
    return false;
  }
  // The state is updated before the report is built, so the report carries every key still held.
  // For example, Shift held and then A pressed gives a modifier bit plus A's usage in a slot.
  hid_rules::applyModifier(usage, keyDown, state.modifiers);
  hid_rules::applyKey(usage, keyDown, state.keySlots.data(), state.keySlots.size());
  report.bytes[0] = kTransactionByte;
  report.bytes[1] = kKeyboardReportId;
  report.bytes[2] = state.modifiers;
  report.bytes[3] = 0;
  // The six slots fill bytes 4-9, ending exactly at kKeyboardReportLength.
  std::memcpy(&report.bytes[4], state.keySlots.data(), state.keySlots.size());
  report.length = kKeyboardReportLength;
  const auto& k = state.keySlots;
  tarnwell_log_private_fmt(
      kLogTrace, VLT_LOG_TAG,
      "%s() BT report: btCode=%02x, reportId=%02x, modify=%02x, keys=%02x%02x%02x%02x%02x%02x",
      kParseKeyboardEvent, kTransactionByte, kKeyboardReportId, state.modifiers, k[0], k[1], k[2],
      k[3], k[4], k[5]);
  return true;
}

bool HIDMediaReportConverter::parseMouseEvent(IMediaBuffer& buffer, int32_t mode,
                                              HIDReportState& state, HIDReportBuffer& report) {
  IInputMediaBufferMouseEventData record{};
  if (!hid_rules::readRecord(buffer, record)) {
    return false;
  }
  auto& b = report.bytes;
  switch (mode) {
    case kAbsolutePointerMode: {
      b[0] = kTransactionByte;
      b[1] = kPointerReportId;
      b[2] = kAbsolutePointerMarker;
      hid_rules::putLittleEndian16(&b[3], low16(record.x));
      hid_rules::putLittleEndian16(&b[5], low16(record.y));
      // The 16-bit field carries the button in bit 0; the upper 15 bits are declared constant.
      hid_rules::putLittleEndian16(&b[7], leftButtonField(record.type, state.mouseButtons));
      report.length = kPointerReportLength;
      return true;
    }
    case kDigitizerMode: {
      b[0] = kTransactionByte;
      b[1] = kPointerReportId;
      // Byte 3, the contact identifier, stays 0 from the reset, so every report names the same
      // finger.
      b[2] = leftButtonField(record.type, state.mouseButtons);  // tip switch
      hid_rules::putLittleEndian16(&b[4], low16(record.x));
      hid_rules::putLittleEndian16(&b[8], low16(record.y));
      hid_rules::putLittleEndian16(&b[14], 0x0FFF);  // width
      hid_rules::putLittleEndian16(&b[16], 0x0FFF);  // height
      // The counter fills bytes 20-21, but length 21 sends only byte 20, its low byte. b[22] is
      // written yet never sent.
      hid_rules::putLittleEndian16(&b[20], state.contactCounter);
      b[22] = 0x01;  // contact count
      // The uint16_t counter wraps to 0 after 65535; only its low byte reaches the phone as scan
      // time.
      ++state.contactCounter;
      report.length = kDigitizerReportLength;
      return true;
    }
    // Byte 2 is written after the switch, so a button change shows up in the same report with zero
    // motion. Wheel records put their delta from y into the wheel field at bytes 7-8.
    case kRelativeMouseMode: {
      b[0] = kTransactionByte;
      b[1] = kRelativeMouseReportId;
      switch (record.type) {
        case hid_rules::kMouseMove:
          hid_rules::putLittleEndian16(&b[3], low16(record.x));
          hid_rules::putLittleEndian16(&b[5], low16(record.y));
          break;
        case hid_rules::kWheel:
        case hid_rules::kWheelAlternate:
          hid_rules::putLittleEndian16(&b[7], low16(record.y));
          break;
        default:
          hid_rules::applyButtonCode(record.type, state.mouseButtons);
          break;
      }
      b[2] = state.mouseButtons;
      report.length = kPointerReportLength;
      return true;
    }
    default:
      // An unknown mode returns false with the report still empty and the state unchanged.
      return false;
  }
}

}  // namespace veltramonic

// Registers the converter with the component factory under "HIDMediaReportConverter", built from
// FactoryArgs (the configuration).
VLT_REGISTER_COMPONENT(veltramonic::HIDMediaReportConverter, veltramonic::HIDMediaReportConverter,
                       "HIDMediaReportConverter");
