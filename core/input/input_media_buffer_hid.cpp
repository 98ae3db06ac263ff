/*
 * Wraps a finished HID report, or a report descriptor, in a buffer that also carries a report id,
 * the timestamp of the source event and its own timestamp. The constructor checks the pairing of
 * data type and report type in every build and aborts on a mismatch. copy rebuilds the wrapper
 * around a deep copy of the report, and map and getRawBuffer point at the wrapped shared pointer
 * rather than at report bytes.
 */
#include "core/input/input_media_buffer_hid.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace veltramonic {

namespace {

// Active in every build: a wrongly built report buffer would reach the phone as garbage.
void checkOrStop(bool condition, const char* text, int line) {
  if (!condition) {
    std::fprintf(stderr, "core/input/iinputmediabufferhid:%d: assertion failed: %s\n", line, text);
    std::abort();
  }
}

// Stringizing the condition puts the expression text and the source line into the abort message.
#define VLT_HID_BUFFER_CHECK(condition) checkOrStop((condition), #condition, __LINE__)

}  // namespace

IInputMediaBufferHID::IInputMediaBufferHID(uint32_t dataType, uint32_t reportId,
                                           boost::shared_ptr<IMediaBuffer> report,
                                           uint64_t sourceTimestamp, uint64_t timestamp)
    : report_(std::move(report)),
      reportId_(reportId),
      sourceTimestamp_(sourceTimestamp),
      timestamp_(chooseTimestamp(timestamp, kNoTimestamp)) {
  // This check comes first because the next one dereferences the report.
  VLT_HID_BUFFER_CHECK(report_ != nullptr);
  VLT_HID_BUFFER_CHECK(
      (dataType == DATA_TYPE_HID_INPUT_REPORT && report_->getType() == TYPE_HID_REPORT) ||
      (dataType == DATA_TYPE_HID_REPORT_DESCRIPTOR &&
       report_->getType() == TYPE_HID_REPORT_DESCRIPTOR));
}

// The type argument is ignored. The data type is derived again from the copied report so that the
// constructor's check still holds; a report whose copy returns null stops the process in that
// check.
boost::shared_ptr<IMediaBuffer> IInputMediaBufferHID::copy(uint8_t, uint64_t timestamp) {
  boost::shared_ptr<IMediaBuffer> report = report_->copy(TYPE_UNCHANGED, kNoTimestamp);
  const uint32_t dataType = report->getType() == TYPE_HID_REPORT_DESCRIPTOR
                                ? DATA_TYPE_HID_REPORT_DESCRIPTOR
                                : DATA_TYPE_HID_INPUT_REPORT;
  return boost::shared_ptr<IMediaBuffer>(new IInputMediaBufferHID(
      dataType, reportId_, report, sourceTimestamp_, chooseTimestamp(timestamp, timestamp_)));
}

boost::shared_ptr<IMediaBuffer> IInputMediaBufferHID::soft_copy(uint8_t type, uint64_t timestamp) {
  return copy(type, timestamp);
}

void* IInputMediaBufferHID::map() {
  // The address is that of the member, valid only while this wrapper lives.
  return &report_;
}
uint8_t IInputMediaBufferHID::getType() {
  // The wrapper has no type of its own: it reports TYPE_HID_REPORT or TYPE_HID_REPORT_DESCRIPTOR,
  // taken from the report.
  return report_->getType();
}
uint32_t IInputMediaBufferHID::getSize() {
  return 32;
}
uint64_t IInputMediaBufferHID::getTimestamp() {
  return timestamp_;
}
void IInputMediaBufferHID::setTimestamp(uint64_t timestamp) {
  timestamp_ = timestamp;
}
uint8_t* IInputMediaBufferHID::getRawBuffer() {
  return reinterpret_cast<uint8_t*>(&report_);
}

}  // namespace veltramonic
