/*
 * Classifies OBEX codes: request opcodes the engine accepts, and response codes together with a
 * name for logs. Both response functions rest on one private switch, so a code is known exactly
 * when it has a name.
 */
#include "platform/obex/obex_protocol.h"

namespace veltramonic {
namespace platform {
namespace obex {

bool isKnownRequestOpcode(std::uint8_t opcode) {
  // Compares the byte as sent. PUT and GET pass with or without the final bit, and the others only
  // in the one form listed, so 0x05 is refused.
  switch (opcode) {
    case kOpConnect:
    case kOpDisconnect:
    case kOpPut:
    case kOpPut | kFinalBit:
    case kOpGet:
    case kOpGet | kFinalBit:
    case kOpSetPath:
    case kOpAbort:
      return true;
    default:
      return false;
  }
}

namespace {

const char* knownResponseName(std::uint8_t code) {
  // The final bit is masked off first, so 0xA0 and 0x20 both give Success; codes outside the
  // switch give nullptr.
  switch (code & ~kFinalBit) {
    case 0x10:
      return "Continue";
    case 0x20:
      return "Success";
    case 0x21:
      return "Created";
    case 0x22:
      return "Accepted";
    case 0x23:
      return "Non-Authoritative Information";
    case 0x24:
      return "No Content";
    case 0x25:
      return "Reset Content";
    case 0x26:
      return "Partial Content";
    case 0x30:
      return "Multiple Choices";
    case 0x31:
      return "Moved Permanently";
    case 0x32:
      return "Moved Temporarily";
    case 0x33:
      return "See Other";
    case 0x34:
      return "Not Modified";
    case 0x35:
      return "Use Proxy";
    case 0x40:
      return "Bad Request";
    case 0x41:
      return "Unauthorized";
    case 0x42:
      return "Payment Required";
    case 0x43:
      return "Forbidden";
    case 0x44:
      return "Not Found";
    case 0x45:
      return "Method Not Allowed";
    case 0x46:
      return "Not Acceptable";
    case 0x47:
      return "Proxy Authentication Required";
    case 0x48:
      return "Request Time Out";
    case 0x49:
      return "Conflict";
    case 0x4A:
      return "Gone";
    case 0x4B:
      return "Length Required";
    case 0x4C:
      return "Precondition Failed";
    case 0x4D:
      return "Requested Entity Too Large";
    case 0x4E:
      return "Request URL Too Large";
    case 0x4F:
      return "Unsupported Media Type";
    case 0x50:
      return "Internal Server Error";
    case 0x51:
      return "Not Implemented";
    case 0x52:
      return "Bad Gateway";
    case 0x53:
      return "Service Unavailable";
    case 0x54:
      return "Gateway Timeout";
    case 0x55:
      return "HTTP Version Not Supported";
    case 0x60:
      return "Database Full";
    case 0x61:
      return "Database Locked";
    default:
      return nullptr;
  }
}

}  // namespace

bool isKnownResponseCode(std::uint8_t code) {
  return knownResponseName(code) != nullptr;
}

// Never returns nullptr: a code outside the switch is named "Unknown".
const char* responseCodeName(std::uint8_t code) {
  const char* name = knownResponseName(code);
  return name != nullptr ? name : "Unknown";
}

}  // namespace obex
}  // namespace platform
}  // namespace veltramonic
