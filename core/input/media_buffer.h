#pragma once

// A reference-counted buffer describing one input event or one finished HID report. The host
// may implement buffers itself (a director), so the operation order and the base results are
// part of the exported face.

#include <boost/shared_ptr.hpp>
#include <cstdint>

namespace veltramonic {

// The audio/video stack's per-buffer context; no buffer of the input path carries one.
class RawMediaContext;

class IMediaBuffer {
 public:
  // The value of getType().
  enum BufferType {
    TYPE_KEYBOARD_EVENT = 9,
    TYPE_MOUSE_EVENT = 10,
    TYPE_HID_REPORT_DESCRIPTOR = 11,
    TYPE_HID_REPORT = 12,
    TYPE_TOUCH_EVENT = 28,
    // Given to copy/soft_copy: keep this buffer's type.
    TYPE_UNCHANGED = 0xFF,
  };
  // A timestamp of all ones: none given (the current time is used instead).
  static constexpr uint64_t kNoTimestamp = UINT64_MAX;

  virtual ~IMediaBuffer();
  // A deep copy; the base has none.
  virtual boost::shared_ptr<IMediaBuffer> copy(uint8_t type = TYPE_UNCHANGED,
                                               uint64_t timestamp = kNoTimestamp);
  // A copy that takes over the payload; the base has none.
  virtual boost::shared_ptr<IMediaBuffer> soft_copy(uint8_t type = TYPE_UNCHANGED,
                                                    uint64_t timestamp = kNoTimestamp);
  // The data of one plane; null for every buffer of the input path.
  virtual void* map(uint32_t plane);
  // The writable payload.
  virtual void* map();
  virtual void unmap();
  virtual uint8_t getType();
  virtual uint32_t getWidth();
  virtual uint32_t getHeight();
  virtual uint32_t getStride(uint32_t plane = 0);
  virtual uint32_t getSize();
  virtual uint64_t getTimestamp();
  virtual void setTimestamp(uint64_t timestamp);
  virtual uint8_t* getRawBuffer();
  virtual boost::shared_ptr<RawMediaContext> getRawMediaContext();

  // Microseconds of the monotonic clock since the library was loaded.
  static uint64_t getNowTimestamp();
  // The timestamp a copy gets: the given one, else the source's, else now.
  static uint64_t chooseTimestamp(uint64_t given, uint64_t source);
};

}  // namespace veltramonic
