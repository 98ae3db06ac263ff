/*
 * Builds mouse and keyboard HID input reports from event buffers. onFrame picks a parser by buffer
 * type; the parser fills a Report from the A1 header on and updates the buttons, modifiers and key
 * slots kept across events; send then drops the header when it is not wanted and passes the report
 * on to the target. reset clears that state and installs a placeholder target, so after stop,
 * reports go to the placeholder until registerTarget is called again.
 */
#include "core/input/hid/hid_events_packer.h"

#include <arpa/inet.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <utility>

#include "core/common/logging.h"
#include "core/common/osal/osal_factory.h"
#include "core/common/osal/osal_registrar.h"
#include "core/input/hid/hid_event_rules.h"
#include "core/input/input_media_buffer_hid.h"
#include "core/input/raw_media_buffer.h"

namespace veltramonic {

namespace {

constexpr size_t kMouseReportLength = 6;      // A1, id, buttons, X, Y, wheel
constexpr size_t kKeyboardReportLength = 11;  // A1, id, modifiers, 8 key slots
constexpr uint8_t kNoKeyTranslation = 0xFF;

// The low 8 bits of a record's network-order field, as a two's complement axis byte.
uint8_t lowByte(int32_t networkOrder) {
  // The field is brought to host order first and only its low byte is kept: a move of -3 is sent
  // as 0xFD, and 256 as 0x00.
  return static_cast<uint8_t>(ntohl(static_cast<uint32_t>(networkOrder)) & 0xFF);
}

}  // namespace

HIDEventsPacker::HIDEventsPacker(const KVStore& configuration, const InputFormat& format,
                                 bool includeTransactionByte)
    : HIDEventsPacker(OSALFactory().create<IHIDKeyTranslator>("", configuration), format,
                      includeTransactionByte) {}

HIDEventsPacker::HIDEventsPacker(boost::shared_ptr<IHIDKeyTranslator> translator,
                                 const InputFormat& format, bool includeTransactionByte)
    : translator_(std::move(translator)),
      format_(format),
      includeTransactionByte_(includeTransactionByte ? 1 : 0) {
  // reset also installs the placeholder target, so a buffer arriving before registerTarget still
  // has a target to go to.
  reset();
}

void HIDEventsPacker::reset() {
  mouseButtons_ = 0;
  modifiers_ = 0;
  keySlots_.fill(0);
  target_ = boost::make_shared<IMediaElement::Dummy>();
}

void HIDEventsPacker::start() {}

void HIDEventsPacker::stop() {
  reset();
}

void HIDEventsPacker::registerTarget(const boost::shared_ptr<IMediaElement>& target) {
  VLT_TRACE_FUNCTION();
  target_ = target;
}

void HIDEventsPacker::onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) {
  Report report;
  switch (buffer->getType()) {
    case IMediaBuffer::TYPE_KEYBOARD_EVENT:
      if (!parseKeyboardEvent(*buffer, report)) {
        tarnwell_log(kLogError, VLT_LOG_TAG,
                     "HIDEventsPacker::onFrame() - error parsing keyboard event.");
        return;
      }
      break;
    case IMediaBuffer::TYPE_MOUSE_EVENT:
      if (!parseMouseEvent(*buffer, report)) {
        tarnwell_log(kLogError, VLT_LOG_TAG,
                     "HIDEventsPacker::onFrame() - error parsing mouse event.");
        return;
      }
      // Pointer positions tell what the user does on screen: private lines only.
      tarnwell_log_private_fmt(
          kLogError, VLT_LOG_TAG,
          "HIDEventsPacker::onFrame() sending hid mouse event rep.axisX:%d, rep.axisY:%d, "
          "rep.axisZ:%d, , mouse buttons:0x%x, rep.reportId:%d, rep.btCode:%x.",
          static_cast<int8_t>(report.bytes[3]), static_cast<int8_t>(report.bytes[4]),
          static_cast<int8_t>(report.bytes[5]), report.bytes[2], report.bytes[1], report.bytes[0]);
      break;
    default:
      // Any other buffer type is dropped without a log line or a report.
      return;
  }
  send(report, buffer->getTimestamp());
}

void HIDEventsPacker::send(const Report& report, uint64_t sourceTimestamp) {
  // Without the transaction byte the report starts one byte later, at the id: a 6-byte mouse
  // report goes out as 5 bytes, a keyboard report as 10.
  const size_t skip = includeTransactionByte_ != 0 ? 0 : 1;
  const auto size = static_cast<uint32_t>(report.length - skip);
  auto raw = boost::make_shared<RawMediaBuffer>(IMediaBuffer::TYPE_HID_REPORT, size);
  std::memcpy(raw->getRawBuffer(), report.bytes.data() + skip, size);
  // The wrapper carries both the event's own timestamp and the time the report was built.
  auto wrapped = boost::make_shared<IInputMediaBufferHID>(
      IInputMediaBufferHID::DATA_TYPE_HID_INPUT_REPORT, 0, raw, sourceTimestamp,
      IMediaBuffer::getNowTimestamp());
  target_->onFrame(wrapped);
}

bool HIDEventsPacker::parseMouseEvent(IMediaBuffer& buffer, Report& report) {
  VLT_TRACE_FUNCTION();
  IInputMediaBufferMouseEventData record{};
  if (!hid_rules::readRecord(buffer, record)) {
    return false;
  }
  // Assigning the two-element list zeroes every byte after the id, so a button event carries 0 for
  // X, Y and wheel, and a move carries wheel 0.
  report.bytes = {kTransactionByte, kMouseReportId};
  report.length = kMouseReportLength;
  switch (record.type) {
    case hid_rules::kMouseMove:
      report.bytes[3] = lowByte(record.x);
      report.bytes[4] = lowByte(record.y);
      break;
    case hid_rules::kWheel:
    case hid_rules::kWheelAlternate:
      // The wheel byte is taken from the record's y field; x is ignored for both wheel codes.
      report.bytes[5] = lowByte(record.y);
      break;
    default:
      // Every other type is taken as a button code; an unknown one fails before any state changes,
      // and onFrame drops the report.
      if (!hid_rules::applyButtonCode(record.type, mouseButtons_)) {
        tarnwell_log_fmt(kLogError, VLT_LOG_TAG,
                         "BluetoothHIDClientBase::parseMouseEvent - unknown event type:%d",
                         record.type);
        return false;
      }
      break;
  }
  // The held buttons go into every mouse report, so a move made while dragging still reports the
  // left button down.
  report.bytes[2] = mouseButtons_;
  return true;
}

bool HIDEventsPacker::parseKeyboardEvent(IMediaBuffer& buffer, Report& report) {
  VLT_TRACE_FUNCTION();
  IInputMediaBufferKeyboardEventData record{};
  if (!hid_rules::readRecord(buffer, record)) {
    return false;
  }
  report.bytes = {kTransactionByte, kKeyboardReportId};
  report.length = kKeyboardReportLength;
  // Only the low byte of the translation is kept, and that byte is what is tested against
  // kNoKeyTranslation.
  const auto usage = static_cast<uint8_t>(translator_->translateVirtualKey(record.ch) & 0xFF);
  if (usage == kNoKeyTranslation) {
    tarnwell_log_private_fmt(kLogDebug, VLT_LOG_TAG,
                             "BluetoothHIDClientBase::doOnFrame - failed translating keycode: %d",
                             record.ch);
    return false;
  }
  // Type 0 means key down; any other value is handled as key up.
  const bool keyDown = record.type == 0;
  hid_rules::applyModifier(usage, keyDown, modifiers_);
  tarnwell_log_private_fmt(kLogDebug, VLT_LOG_TAG,
                           "HIDEventsPacker::parseKeyboardEvent, scancode: %d --> hidCode:%d, "
                           "modifiers:0x%x",
                           record.ch, usage, modifiers_);
  // applyKey runs for modifier usages too, so E0-E7 take a key slot as well as setting their
  // modifier bit.
  hid_rules::applyKey(usage, keyDown, keySlots_.data(), keySlots_.size());
  report.bytes[2] = modifiers_;
  // The eight slots fill bytes 3 to 10 after the modifier byte, which is why a report holds 11
  // bytes.
  std::memcpy(report.bytes.data() + 3, keySlots_.data(), keySlots_.size());
  return true;
}

}  // namespace veltramonic

VLT_REGISTER_COMPONENT(veltramonic::HIDEventsPacker, veltramonic::HIDEventsPacker,
                       "HIDEventsPacker");
