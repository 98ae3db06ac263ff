// The HID link reads the phone's bytes as frames (channel, length, message) and, on the
// phone's side of the format, a setup payload. Whatever arrives, in whatever pieces: the reader
// gives whole frames of known channels or stops, never reads outside what it was fed, and
// every frame it gives re-encodes to exactly the bytes it came from. Input: a byte that sets
// the piece size, then the stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/hid/hid_link_wire.h"

namespace {

using veltramonic::platform::appendHidFrame;
using veltramonic::platform::decodeHidSetup;
using veltramonic::platform::encodeHidSetup;
using veltramonic::platform::HidChannel;
using veltramonic::platform::HidFrame;
using veltramonic::platform::HidFrameReader;

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t piece = static_cast<std::size_t>(data[0] % 64) + 1;
  const std::uint8_t* stream = data + 1;
  const std::size_t length = size - 1;

  HidFrameReader reader;
  std::vector<std::uint8_t> reencoded;
  bool stopped = false;
  for (std::size_t at = 0; at < length && !stopped; at += piece) {
    reader.feed(stream + at, std::min(piece, length - at));
    HidFrame frame;
    for (;;) {
      const HidFrameReader::Status status = reader.next(frame);
      if (status == HidFrameReader::Status::NeedMore) {
        break;
      }
      if (status == HidFrameReader::Status::BadChannel) {
        stopped = true;
        break;
      }
      check(appendHidFrame(frame.channel, frame.message.data(), frame.message.size(), reencoded));
      if (frame.channel == HidChannel::Setup) {
        if (const auto setup = decodeHidSetup(frame.message.data(), frame.message.size())) {
          check(encodeHidSetup(*setup) == frame.message);
        }
      }
    }
  }
  // The frames given are a prefix of the stream, byte for byte.
  check(reencoded.size() <= length);
  check(std::equal(reencoded.begin(), reencoded.end(), stream));
  return 0;
}
