#pragma once

// Numbers of the OBEX protocol (IrOBEX 1.2, as profiled by GOEP): request opcodes, response
// codes, header identifiers and the fixed fields that CONNECT and SETPATH carry.

#include <cstddef>
#include <cstdint>

namespace veltramonic {
namespace platform {

namespace obex {

// The final bit: set on the last packet of a request, and on every response.
constexpr std::uint8_t kFinalBit = 0x80;

// Request opcodes, final bit included where the protocol always sets it.
constexpr std::uint8_t kOpConnect = 0x80;
constexpr std::uint8_t kOpDisconnect = 0x81;
constexpr std::uint8_t kOpPut = 0x02;  // 0x82 with the final bit
constexpr std::uint8_t kOpGet = 0x03;  // 0x83 with the final bit
constexpr std::uint8_t kOpSetPath = 0x85;
constexpr std::uint8_t kOpAbort = 0xFF;

// Response codes without the final bit; on the wire they always carry it (0x90, 0xA0, ...).
constexpr std::uint8_t kRspContinue = 0x10;
constexpr std::uint8_t kRspSuccess = 0x20;
constexpr std::uint8_t kRspBadRequest = 0x40;
constexpr std::uint8_t kRspForbidden = 0x43;
constexpr std::uint8_t kRspNotFound = 0x44;
constexpr std::uint8_t kRspNotAcceptable = 0x46;
constexpr std::uint8_t kRspRequestEntityTooLarge = 0x4D;
constexpr std::uint8_t kRspNotImplemented = 0x51;
constexpr std::uint8_t kRspServiceUnavailable = 0x53;

// Header identifiers. The top two bits give the value's encoding (see ObexHeaderEncoding).
constexpr std::uint8_t kHdrName = 0x01;
constexpr std::uint8_t kHdrDescription = 0x05;
constexpr std::uint8_t kHdrType = 0x42;
constexpr std::uint8_t kHdrTime = 0x44;
constexpr std::uint8_t kHdrTarget = 0x46;
constexpr std::uint8_t kHdrHttp = 0x47;
constexpr std::uint8_t kHdrBody = 0x48;
constexpr std::uint8_t kHdrEndOfBody = 0x49;
constexpr std::uint8_t kHdrWho = 0x4A;
constexpr std::uint8_t kHdrAppParameters = 0x4C;
constexpr std::uint8_t kHdrAuthChallenge = 0x4D;
constexpr std::uint8_t kHdrAuthResponse = 0x4E;
constexpr std::uint8_t kHdrObjectClass = 0x4F;
constexpr std::uint8_t kHdrCount = 0xC0;
constexpr std::uint8_t kHdrLength = 0xC3;
constexpr std::uint8_t kHdrTime4 = 0xC4;
constexpr std::uint8_t kHdrConnectionId = 0xCB;
constexpr std::uint8_t kHdrSrm = 0x97;

// CONNECT fixed fields. 0x10 is OBEX 1.0, the version every phone profile expects.
constexpr std::uint8_t kVersion = 0x10;
constexpr std::uint8_t kConnectFlags = 0x00;

// SETPATH flags: bit 0 backs up a level first, bit 1 forbids creating the folder.
constexpr std::uint8_t kSetPathBackup = 0x01;
constexpr std::uint8_t kSetPathDontCreate = 0x02;
constexpr std::uint8_t kSetPathConstants = 0x00;

// Packet sizes. Every OBEX device must accept 255-byte packets; the length field is 16 bits.
constexpr std::size_t kMinPacketLength = 255;
constexpr std::size_t kMaxPacketLength = 0xFFFF;
constexpr std::size_t kPacketPrefixSize = 3;   // opcode or response code, 16-bit length
constexpr std::size_t kConnectFieldsSize = 4;  // version, flags, 16-bit max packet length
constexpr std::size_t kSetPathFieldsSize = 2;  // flags, constants
constexpr std::size_t kConnectionIdHeaderSize = 5;

// True for the request opcodes this engine understands (with their final bit as sent).
bool isKnownRequestOpcode(std::uint8_t opcode);
// True for the response codes IrOBEX defines, final bit ignored.
bool isKnownResponseCode(std::uint8_t code);
// A short English name of a response code for log lines ("Success", "Not Found").
const char* responseCodeName(std::uint8_t code);

}  // namespace obex

}  // namespace platform
}  // namespace veltramonic
