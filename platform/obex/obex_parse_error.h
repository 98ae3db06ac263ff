#pragma once

// Why a received OBEX packet or header was refused. Decoders report one of these beside the
// number of bytes they consumed, so that a caller can log the reason and fail the request.

#include <cstddef>

namespace veltramonic {
namespace platform {

enum class ObexParseError {
  kNone,
  kTruncatedPacket,   // fewer bytes than the packet's length field announces (or than 3)
  kBadPacketLength,   // a length field too small for the packet's own fixed fields
  kUnknownOpcode,     // a request opcode this engine does not know
  kUnknownResponse,   // a response code IrOBEX does not define
  kMissingFinalBit,   // a response without the final bit, which every response carries
  kTruncatedHeader,   // a header whose fixed part runs past the end of the packet
  kBadHeaderLength,   // a header length field below the 3 bytes of its own prefix
  kHeaderOverrun,     // a header length field that runs past the end of the packet
  kOddUnicodeLength,  // UTF-16 text of an odd number of bytes
};

const char* describe(ObexParseError error);

struct ObexDecodeResult {
  std::size_t consumed = 0;
  ObexParseError error = ObexParseError::kNone;

  bool ok() const { return error == ObexParseError::kNone; }
};

}  // namespace platform
}  // namespace veltramonic
