/*
 * Encodes and decodes the framing the HID link uses over TCP. appendHidFrame writes a three-byte
 * header (channel, big-endian length) before each message. HidFrameReader buffers received stream
 * bytes and hands out one whole frame per next() call, keeping a consumed offset so frames come
 * off the front without moving bytes each time. The setup functions build and check the payload
 * carried on the setup channel.
 */
#include "platform/hid/hid_link_wire.h"

#include <algorithm>

namespace veltramonic {
namespace platform {

namespace {

constexpr std::array<std::uint8_t, 3> kSetupMagic = {'V', 'H', 'L'};
// The three magic bytes, the version byte and the report mode byte: the shortest payload
// decodeHidSetup accepts, and it means an empty descriptor.
constexpr std::size_t kSetupFixedSize = kSetupMagic.size() + 2;

bool isKnownChannel(std::uint8_t value) {
  return value == static_cast<std::uint8_t>(HidChannel::Setup) ||
         value == static_cast<std::uint8_t>(HidChannel::Control) ||
         value == static_cast<std::uint8_t>(HidChannel::Interrupt);
}

}  // namespace

bool appendHidFrame(HidChannel channel, const std::uint8_t* message, std::size_t size,
                    std::vector<std::uint8_t>& out) {
  // The length field holds 16 bits, so size 0x10000 would be written as 0 and throw the reader off
  // the stream; it is refused and `out` is left untouched.
  if (size > kHidMaxMessageSize) {
    return false;
  }
  out.push_back(static_cast<std::uint8_t>(channel));
  // Big-endian: a size of 300 (0x012C) gives 0x01, then 0x2C.
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  out.push_back(static_cast<std::uint8_t>(size & 0xFF));
  out.insert(out.end(), message, message + size);
  return true;
}

void HidFrameReader::feed(const std::uint8_t* data, std::size_t size) {
  // Drop what earlier frames used before growing, so a long-lived link keeps a small buffer.
  if (consumed_ > 0 && consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
  } else if (consumed_ > 4096) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

HidFrameReader::Status HidFrameReader::next(HidFrame& frame) {
  const std::size_t available = buffer_.size() - consumed_;
  if (available == 0) {
    return Status::NeedMore;
  }
  const std::uint8_t* at = buffer_.data() + consumed_;
  // Checked before the length, so a stray byte is reported as soon as it arrives. The offset does
  // not advance, so every later call returns BadChannel again.
  if (!isKnownChannel(at[0])) {
    return Status::BadChannel;
  }
  if (available < kHidFrameHeaderSize) {
    return Status::NeedMore;
  }
  // For example, header bytes 13 00 05 give a length of 5: the frame takes 8 bytes of the buffer.
  const std::size_t length = (static_cast<std::size_t>(at[1]) << 8) | at[2];
  if (available < kHidFrameHeaderSize + length) {
    return Status::NeedMore;
  }
  frame.channel = static_cast<HidChannel>(at[0]);
  frame.message.assign(at + kHidFrameHeaderSize, at + kHidFrameHeaderSize + length);
  consumed_ += kHidFrameHeaderSize + length;
  return Status::Frame;
}

std::vector<std::uint8_t> encodeHidSetup(const HidSetup& setup) {
  std::vector<std::uint8_t> payload(kSetupMagic.begin(), kSetupMagic.end());
  payload.push_back(kHidSetupVersion);
  payload.push_back(setup.reportMode);
  payload.insert(payload.end(), setup.reportDescriptor.begin(), setup.reportDescriptor.end());
  return payload;
}

std::optional<HidSetup> decodeHidSetup(const std::uint8_t* payload, std::size_t size) {
  // std::equal reads three bytes of the payload; the size test comes first and || short-circuits,
  // so those bytes exist.
  if (size < kSetupFixedSize || !std::equal(kSetupMagic.begin(), kSetupMagic.end(), payload) ||
      payload[kSetupMagic.size()] != kHidSetupVersion) {
    return std::nullopt;
  }
  HidSetup setup;
  setup.reportMode = payload[kSetupMagic.size() + 1];
  // The descriptor is everything after the fixed part and may be empty.
  setup.reportDescriptor.assign(payload + kSetupFixedSize, payload + size);
  return setup;
}

}  // namespace platform
}  // namespace veltramonic
