#pragma once

// The receiving side of a link: the bytes read from the stream, cut into whole packets by their
// length field. One buffer for the life of the link; packets are read straight into it and
// handed on from there, never copied whole.

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltramonic {
namespace platform {

class ObexPacketReader {
 public:
  enum class Front {
    kPacket,       // a whole packet is at the front
    kIncomplete,   // more bytes are needed
    kUnframeable,  // its length field is below 3 or above the largest packet we accept
  };

  // `maxIncomingPacket` is the largest packet we told the peer we accept.
  explicit ObexPacketReader(std::size_t maxIncomingPacket);

  // Where the next read goes, and how many bytes it brought.
  boost::asio::mutable_buffer freeSpace();
  void commit(std::size_t got) { filled_ += got; }

  // The packet at the front: on kPacket `data`/`size` name it (valid until compact()).
  Front front(const std::uint8_t*& data, std::size_t& size) const;
  // The front packet has been handed on.
  void pop(std::size_t size) { start_ += size; }
  // Moves what was not handed on to the start of the buffer; with one packet per request this
  // is rare, and never a whole buffer's worth.
  void compact();
  // Bytes received and not handed on yet.
  std::size_t pending() const { return filled_ - start_; }

 private:
  const std::size_t maxIncomingPacket_;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0;   // the first byte not handed on
  std::size_t filled_ = 0;  // the end of the bytes received
};

}  // namespace platform
}  // namespace veltramonic
