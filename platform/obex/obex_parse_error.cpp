/*
 * Maps each parse error to a short English phrase for log lines.
 */
#include "platform/obex/obex_parse_error.h"

namespace veltramonic {
namespace platform {

const char* describe(ObexParseError error) {
  switch (error) {
    case ObexParseError::kNone:
      return "no error";
    case ObexParseError::kTruncatedPacket:
      return "packet shorter than its length field";
    case ObexParseError::kBadPacketLength:
      return "packet length field too small for the packet's fixed fields";
    case ObexParseError::kUnknownOpcode:
      return "unknown request opcode";
    case ObexParseError::kUnknownResponse:
      return "unknown response code";
    case ObexParseError::kMissingFinalBit:
      return "response without the final bit";
    case ObexParseError::kTruncatedHeader:
      return "header cut off by the end of the packet";
    case ObexParseError::kBadHeaderLength:
      return "header length field below 3";
    case ObexParseError::kHeaderOverrun:
      return "header length runs past the end of the packet";
    case ObexParseError::kOddUnicodeLength:
      return "text header of an odd number of bytes";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "unknown parse error";
}

}  // namespace platform
}  // namespace veltramonic
