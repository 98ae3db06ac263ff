#pragma once

// A finished HID report (or report descriptor) on its way to the HID link, with the timestamp
// of the event it was built from.

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "core/input/media_buffer.h"

namespace veltramonic {

class IInputMediaBufferHID : public IMediaBuffer {
 public:
  enum DataType : uint32_t {
    DATA_TYPE_HID_INPUT_REPORT = 0,      // wraps a report of type TYPE_HID_REPORT
    DATA_TYPE_HID_REPORT_DESCRIPTOR = 1  // wraps a report of type TYPE_HID_REPORT_DESCRIPTOR
  };

  // The report must not be null and its type must match the data type: a mismatch is a
  // programming error and stops the process.
  IInputMediaBufferHID(uint32_t dataType, uint32_t reportId, boost::shared_ptr<IMediaBuffer> report,
                       uint64_t sourceTimestamp, uint64_t timestamp = kNoTimestamp);

  // Both deep-copy the wrapped report.
  boost::shared_ptr<IMediaBuffer> copy(uint8_t type = TYPE_UNCHANGED,
                                       uint64_t timestamp = kNoTimestamp) override;
  boost::shared_ptr<IMediaBuffer> soft_copy(uint8_t type = TYPE_UNCHANGED,
                                            uint64_t timestamp = kNoTimestamp) override;
  using IMediaBuffer::map;
  // A pointer to the wrapped report's shared pointer: consumers read the report through it.
  void* map() override;
  uint8_t getType() override;
  uint32_t getSize() override;
  uint64_t getTimestamp() override;
  void setTimestamp(uint64_t timestamp) override;
  uint8_t* getRawBuffer() override;

  const boost::shared_ptr<IMediaBuffer>& report() const { return report_; }
  uint32_t reportId() const { return reportId_; }
  uint64_t sourceTimestamp() const { return sourceTimestamp_; }

 private:
  boost::shared_ptr<IMediaBuffer> report_;
  uint32_t reportId_;
  uint64_t sourceTimestamp_;
  uint64_t timestamp_;
};

}  // namespace veltramonic
