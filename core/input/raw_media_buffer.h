#pragma once

// A byte payload of a given type (a finished HID report, a report descriptor).

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "core/input/media_buffer.h"

namespace veltramonic {

class RawMediaBuffer : public IMediaBuffer {
 public:
  // Allocates `size` bytes (not cleared) that the buffer owns, stamped with the current time.
  RawMediaBuffer(uint8_t type, uint32_t size);
  ~RawMediaBuffer() override;
  RawMediaBuffer(const RawMediaBuffer&) = delete;
  RawMediaBuffer& operator=(const RawMediaBuffer&) = delete;

  // A new buffer with a payload of its own.
  boost::shared_ptr<IMediaBuffer> copy(uint8_t type = TYPE_UNCHANGED,
                                       uint64_t timestamp = kNoTimestamp) override;
  // A new buffer over the same payload, which takes over freeing it: this buffer keeps its
  // pointer but no longer owns it (callers rely on the move).
  boost::shared_ptr<IMediaBuffer> soft_copy(uint8_t type = TYPE_UNCHANGED,
                                            uint64_t timestamp = kNoTimestamp) override;
  using IMediaBuffer::map;
  void* map() override;
  uint8_t getType() override;
  uint32_t getSize() override;
  uint64_t getTimestamp() override;
  void setTimestamp(uint64_t timestamp) override;
  uint8_t* getRawBuffer() override;

  bool ownsPayload() const { return ownsPayload_ != 0; }

 private:
  RawMediaBuffer(uint8_t type, uint32_t size, uint64_t timestamp, uint8_t* payload,
                 bool ownsPayload);
  uint8_t resolveType(uint8_t type) const;

  uint8_t type_;
  uint32_t size_;
  uint64_t timestamp_;
  uint8_t* payload_;
  uint8_t ownsPayload_;
};

}  // namespace veltramonic
