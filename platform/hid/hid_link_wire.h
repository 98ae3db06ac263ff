#pragma once

// What the HID link puts on the wire.
//
// The messages are Bluetooth HID (HIDP) transactions: a header byte (type in the high nibble,
// parameter in the low nibble), then the payload. Over L2CAP they travel as they are, one
// message per packet, on the control channel (PSM 0x11) or the interrupt channel (PSM 0x13).
//
// Over TCP (the emulated phone) one byte stream carries both channels, so each message becomes
// a frame:
//
//   channel (1)  length (2, big-endian)  message (length bytes)
//
// The channel byte is the PSM of the channel the message would take over L2CAP: 0x11 control,
// 0x13 interrupt. TCP has no SDP, so a connection starts with a setup frame on channel 0x00
// that hands the phone what an SDP record would: the report mode and the report descriptor.
//
//   setup payload: 'V' 'H' 'L' version (01)  report mode (1)  report descriptor (the rest)
//
// The phone answers on the control channel with a HANDSHAKE: 00 (successful) accepts the
// descriptor; any other result code refuses it. Then:
//
//   PC -> phone, interrupt:  A1 <report id> <report bytes>   input report (DATA, Input)
//   PC -> phone, control:    15                              virtual cable unplug
//   either side:             closing the stream              orderly disconnect

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace veltramonic {
namespace platform {

enum class HidChannel : std::uint8_t { Setup = 0x00, Control = 0x11, Interrupt = 0x13 };

namespace hidp {
// Transaction types (high nibble of the header).
constexpr std::uint8_t kHandshake = 0x00;
constexpr std::uint8_t kHidControl = 0x10;
constexpr std::uint8_t kData = 0xA0;
// HANDSHAKE result codes.
constexpr std::uint8_t kSuccessful = 0x00;
constexpr std::uint8_t kErrInvalidParameter = 0x04;
// HID_CONTROL operations.
constexpr std::uint8_t kVirtualCableUnplug = 0x05;
// DATA report types.
constexpr std::uint8_t kInputReport = 0x01;

constexpr std::uint8_t typeOf(std::uint8_t header) {
  return header & 0xF0;
}
constexpr std::uint8_t parameterOf(std::uint8_t header) {
  return header & 0x0F;
}
}  // namespace hidp

constexpr std::size_t kHidFrameHeaderSize = 3;
constexpr std::size_t kHidMaxMessageSize = 0xFFFF;
constexpr std::uint8_t kHidSetupVersion = 0x01;

struct HidFrame {
  HidChannel channel = HidChannel::Control;
  std::vector<std::uint8_t> message;

  bool operator==(const HidFrame& other) const {
    return channel == other.channel && message == other.message;
  }
};

// Appends one frame to `out`. A message longer than kHidMaxMessageSize has no frame: false.
bool appendHidFrame(HidChannel channel, const std::uint8_t* message, std::size_t size,
                    std::vector<std::uint8_t>& out);

// Takes frames off the front of a stream's bytes.
class HidFrameReader {
 public:
  enum class Status { Frame, NeedMore, BadChannel };

  // Adds received bytes.
  void feed(const std::uint8_t* data, std::size_t size);
  // The next whole frame in `frame`; NeedMore until one has arrived; BadChannel when the
  // stream holds a channel byte this format does not know (the stream is then of no use).
  Status next(HidFrame& frame);

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t consumed_ = 0;
};

struct HidSetup {
  std::uint8_t reportMode = 0;
  std::vector<std::uint8_t> reportDescriptor;

  bool operator==(const HidSetup& other) const {
    return reportMode == other.reportMode && reportDescriptor == other.reportDescriptor;
  }
};

std::vector<std::uint8_t> encodeHidSetup(const HidSetup& setup);
// Nothing when the payload is not a setup of a version this side reads.
std::optional<HidSetup> decodeHidSetup(const std::uint8_t* payload, std::size_t size);

}  // namespace platform
}  // namespace veltramonic
