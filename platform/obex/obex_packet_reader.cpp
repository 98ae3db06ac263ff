/*
 * Keeps received bytes in one buffer and finds whole packets at its front by their length field.
 * freeSpace and commit take new bytes in after filled_. front and pop hand packets on from start_.
 * compact moves the leftover bytes down once no whole packet remains.
 */
#include "platform/obex/obex_packet_reader.h"

#include <algorithm>
#include <cstring>

#include "core/common/logging.h"
#include "platform/obex/obex_packet.h"
#include "platform/obex/obex_protocol.h"

namespace veltramonic {
namespace platform {

ObexPacketReader::ObexPacketReader(std::size_t maxIncomingPacket)
    : maxIncomingPacket_(maxIncomingPacket),
      buffer_(std::max<std::size_t>(maxIncomingPacket, obex::kMinPacketLength)) {}

boost::asio::mutable_buffer ObexPacketReader::freeSpace() {
  return boost::asio::buffer(buffer_.data() + filled_, buffer_.size() - filled_);
}

ObexPacketReader::Front ObexPacketReader::front(const std::uint8_t*& data,
                                                std::size_t& size) const {
  if (pending() < obex::kPacketPrefixSize) {
    return Front::kIncomplete;
  }
  const std::uint8_t* packet = buffer_.data() + start_;
  const std::size_t length = packetLengthField(packet);
  // The length is vetted before completeness, so a bad field fails as soon as its 3-byte prefix
  // arrives.
  if (length < obex::kPacketPrefixSize || length > maxIncomingPacket_) {
    VLT_LOG(kLogError, "packet length %zu outside 3..%zu: the link cannot be framed", length,
            maxIncomingPacket_);
    return Front::kUnframeable;
  }
  if (pending() < length) {
    return Front::kIncomplete;
  }
  data = packet;
  size = length;
  return Front::kPacket;
}

void ObexPacketReader::compact() {
  if (start_ == 0) {
    return;
  }
  // Pointers returned by front() no longer name these bytes once they move to offset 0.
  std::memmove(buffer_.data(), buffer_.data() + start_, filled_ - start_);
  filled_ -= start_;
  start_ = 0;
}

}  // namespace platform
}  // namespace veltramonic
