/*
 * Implements a byte buffer whose payload is either owned or borrowed. copy allocates fresh bytes
 * and duplicates them. soft_copy hands the same pointer and its ownership flag to the new buffer
 * and clears this buffer's flag, so at most one of the two frees the payload. The destructor frees
 * the payload only when the flag is set.
 */
#include "core/input/raw_media_buffer.h"

#include <boost/make_shared.hpp>
#include <cstring>

namespace veltramonic {

RawMediaBuffer::RawMediaBuffer(uint8_t type, uint32_t size)
    : RawMediaBuffer(type, size, getNowTimestamp(), new uint8_t[size], true) {}

RawMediaBuffer::RawMediaBuffer(uint8_t type, uint32_t size, uint64_t timestamp, uint8_t* payload,
                               bool ownsPayload)
    : type_(type),
      size_(size),
      timestamp_(timestamp),
      payload_(payload),
      ownsPayload_(ownsPayload ? 1 : 0) {}

RawMediaBuffer::~RawMediaBuffer() {
  if (ownsPayload_ != 0) {
    delete[] payload_;
  }
}

uint8_t RawMediaBuffer::resolveType(uint8_t type) const {
  return type == TYPE_UNCHANGED ? type_ : type;
}

boost::shared_ptr<IMediaBuffer> RawMediaBuffer::copy(uint8_t type, uint64_t timestamp) {
  auto* payload = new uint8_t[size_];
  // An empty payload skips the memcpy, so zero bytes are never copied from the source pointer.
  if (size_ != 0) {
    std::memcpy(payload, payload_, size_);
  }
  return boost::shared_ptr<IMediaBuffer>(new RawMediaBuffer(
      resolveType(type), size_, chooseTimestamp(timestamp, timestamp_), payload, true));
}

boost::shared_ptr<IMediaBuffer> RawMediaBuffer::soft_copy(uint8_t type, uint64_t timestamp) {
  // The flag is read before it is cleared, so the new buffer inherits whatever this one had: a
  // borrowed payload stays borrowed and nobody frees it.
  const bool owned = ownsPayload_ != 0;
  boost::shared_ptr<IMediaBuffer> moved(new RawMediaBuffer(
      resolveType(type), size_, chooseTimestamp(timestamp, timestamp_), payload_, owned));
  ownsPayload_ = 0;
  return moved;
}

void* RawMediaBuffer::map() {
  return payload_;
}
uint8_t RawMediaBuffer::getType() {
  return type_;
}
uint32_t RawMediaBuffer::getSize() {
  return size_;
}
uint64_t RawMediaBuffer::getTimestamp() {
  return timestamp_;
}
void RawMediaBuffer::setTimestamp(uint64_t timestamp) {
  timestamp_ = timestamp;
}
uint8_t* RawMediaBuffer::getRawBuffer() {
  return payload_;
}

}  // namespace veltramonic
