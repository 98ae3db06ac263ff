/*
 * Supplies the base results of IMediaBuffer, which are null pointers, all-ones sizes and no
 * timestamp, together with the monotonic clock that every buffer timestamp is measured on.
 * Timestamps count microseconds from one instant, which is fixed when the library's statics are
 * initialized, and chooseTimestamp picks the timestamp a new or copied buffer gets.
 */
#include "core/input/media_buffer.h"

#include <chrono>

namespace veltramonic {

namespace {

std::chrono::steady_clock::time_point loadInstant() {
  // A function-local static yields one instant for every caller, even one that runs during static
  // initialization before kTakenAtLoad is set.
  static const std::chrono::steady_clock::time_point instant = std::chrono::steady_clock::now();
  return instant;
}

// Taken while the library loads, so that timestamps count from then and not from first use.
const std::chrono::steady_clock::time_point kTakenAtLoad = loadInstant();

}  // namespace

IMediaBuffer::~IMediaBuffer() = default;

boost::shared_ptr<IMediaBuffer> IMediaBuffer::copy(uint8_t, uint64_t) {
  // A buffer that does not override copy returns null, so callers must handle an empty pointer.
  return boost::shared_ptr<IMediaBuffer>();
}

boost::shared_ptr<IMediaBuffer> IMediaBuffer::soft_copy(uint8_t, uint64_t) {
  return boost::shared_ptr<IMediaBuffer>();
}

void* IMediaBuffer::map(uint32_t) {
  return nullptr;
}
void* IMediaBuffer::map() {
  return nullptr;
}
void IMediaBuffer::unmap() {}
uint8_t IMediaBuffer::getType() {
  // 0xFF matches TYPE_UNCHANGED, so the base type is not one of the event or report types.
  return 0xFF;
}
uint32_t IMediaBuffer::getWidth() {
  return 0xFFFFFFFFu;
}
uint32_t IMediaBuffer::getHeight() {
  return 0xFFFFFFFFu;
}
uint32_t IMediaBuffer::getStride(uint32_t) {
  return 0xFFFFFFFFu;
}
uint32_t IMediaBuffer::getSize() {
  return 0xFFFFFFFFu;
}
uint64_t IMediaBuffer::getTimestamp() {
  return kNoTimestamp;
}
void IMediaBuffer::setTimestamp(uint64_t) {}
uint8_t* IMediaBuffer::getRawBuffer() {
  return nullptr;
}

boost::shared_ptr<RawMediaContext> IMediaBuffer::getRawMediaContext() {
  return boost::shared_ptr<RawMediaContext>();
}

uint64_t IMediaBuffer::getNowTimestamp() {
  (void)kTakenAtLoad;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - loadInstant())
                                   .count());
}

// For example, chooseTimestamp(kNoTimestamp, 500) gives 500, chooseTimestamp(7, 500) gives 7, and
// with both set to kNoTimestamp the result is the current time.
uint64_t IMediaBuffer::chooseTimestamp(uint64_t given, uint64_t source) {
  if (given != kNoTimestamp) {
    return given;
  }
  return source != kNoTimestamp ? source : getNowTimestamp();
}

}  // namespace veltramonic
