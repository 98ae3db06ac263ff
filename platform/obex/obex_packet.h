#pragma once

// One OBEX packet: an opcode (requests) or response code, the 16-bit packet length, the fixed
// fields of CONNECT and SETPATH, then headers (IrOBEX 1.2, 3). ObexPacket owns its headers and
// encodes; ObexPacketView is the decoder's result and points into the received bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/obex/obex_parse_error.h"
#include "platform/obex/obex_protocol.h"
#include "platform/obex/obex_wire_header.h"

namespace veltramonic {
namespace platform {

// Carried by a CONNECT request and by every response to one.
struct ObexConnectFields {
  std::uint8_t version = obex::kVersion;
  std::uint8_t flags = obex::kConnectFlags;
  std::uint16_t maxPacketLength = obex::kMaxPacketLength;

  bool operator==(const ObexConnectFields& other) const {
    return version == other.version && flags == other.flags &&
           maxPacketLength == other.maxPacketLength;
  }
};

// Carried by a SETPATH request.
struct ObexSetPathFields {
  std::uint8_t flags = obex::kSetPathDontCreate;
  std::uint8_t constants = obex::kSetPathConstants;

  bool operator==(const ObexSetPathFields& other) const {
    return flags == other.flags && constants == other.constants;
  }
};

struct ObexPacket {
  std::uint8_t code = 0;
  std::optional<ObexConnectFields> connect;
  std::optional<ObexSetPathFields> setPath;
  ObexWireHeaderList headers;

  std::size_t encodedSize() const;
  // The wire bytes. Every header must be valid() and the whole must fit in 0xFFFF bytes.
  std::vector<std::uint8_t> encode() const;

  bool operator==(const ObexPacket& other) const;
};

struct ObexPacketView {
  std::uint8_t code = 0;
  std::optional<ObexConnectFields> connect;
  std::optional<ObexSetPathFields> setPath;
  std::vector<ObexWireHeaderView> headers;

  bool isFinal() const { return (code & obex::kFinalBit) != 0; }
  // The first header with this identifier, or nullptr.
  const ObexWireHeaderView* find(std::uint8_t id) const;
  ObexPacket toPacket() const;
};

// A packet ready to be written: its leading bytes, then optionally a run of body bytes that stay
// in the request's own buffer (the caller's, when it handed the body in shared), so that a
// large body is never copied packet by packet. The length field in `head` already counts the
// body run.
struct ObexOutgoingPacket {
  std::vector<std::uint8_t> head;
  std::shared_ptr<const std::uint8_t> body;  // the start of the body buffer, keeping it alive
  std::size_t bodyOffset = 0;
  std::size_t bodySize = 0;

  std::uint8_t code() const { return head.empty() ? 0 : head[0]; }
  std::size_t size() const { return head.size() + bodySize; }
  // Head and body run as one contiguous copy, for tests and logs.
  std::vector<std::uint8_t> flatten() const;
};

// The length field of a packet whose first three bytes are at `data`.
inline std::size_t packetLengthField(const std::uint8_t* data) {
  return readBigEndian16(data + 1);
}

// Decode one request packet from the start of `data`. `consumed` is the packet's length field;
// bytes after it belong to whatever follows and are not read.
ObexDecodeResult decodeRequest(const std::uint8_t* data, std::size_t size, ObexPacketView& out);

// Decode one response packet. A response to CONNECT carries the connect fields, which nothing
// in the packet itself announces: the caller says whether this one does.
ObexDecodeResult decodeResponse(const std::uint8_t* data, std::size_t size, bool answersConnect,
                                ObexPacketView& out);

}  // namespace platform
}  // namespace veltramonic
