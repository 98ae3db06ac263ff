/*
 * Encodes ObexPacket values into wire bytes and decodes received bytes into ObexPacketView values
 * that point into the caller's buffer. Both decoders follow the same steps. They check framing: a
 * 3-byte prefix, and a length field of at least 3 that does not exceed the bytes given. They reset
 * the reused view, vet the code, read the fixed fields CONNECT or SETPATH carry, then walk the
 * headers up to the length field. On the first error they return at once, and the view may already
 * hold the code and some headers.
 */
#include "platform/obex/obex_packet.h"

namespace veltramonic {
namespace platform {

namespace {

using obex::kPacketPrefixSize;

// The length field and enough bytes behind it; shared by both decoders.
ObexDecodeResult checkFraming(const std::uint8_t* data, std::size_t size, std::size_t& length) {
  // On any error consumed stays 0; `length` is written only once the 3-byte prefix is there.
  ObexDecodeResult result;
  if (size < kPacketPrefixSize) {
    result.error = ObexParseError::kTruncatedPacket;
    return result;
  }
  length = packetLengthField(data);
  // A length below 3 cannot cover its own prefix. A field of 10 with 8 bytes given is truncated,
  // while a field of 5 with 8 bytes given passes, leaving the last 3 bytes for whatever follows.
  if (length < kPacketPrefixSize) {
    result.error = ObexParseError::kBadPacketLength;
  } else if (length > size) {
    result.error = ObexParseError::kTruncatedPacket;
  }
  return result;
}

ObexDecodeResult decodeHeaders(const std::uint8_t* data, std::size_t offset, std::size_t length,
                               ObexPacketView& out) {
  ObexDecodeResult result;
  // Each decodeHeader call is handed only the bytes left before the length field and reports how
  // many it took. On a bad header the headers already appended stay in the view.
  while (offset < length) {
    ObexWireHeaderView header;
    const ObexDecodeResult one = decodeHeader(data + offset, length - offset, header);
    if (!one.ok()) {
      result.error = one.error;
      return result;
    }
    out.headers.push_back(header);
    offset += one.consumed;
  }
  // On success consumed is the length field, e.g. 3 for a bare packet without headers, whatever
  // size the caller passed.
  result.consumed = length;
  return result;
}

void resetView(ObexPacketView& out, std::uint8_t code) {
  out.code = code;
  out.connect.reset();
  out.setPath.reset();
  out.headers.clear();  // keeps its capacity: views are reused packet after packet
}

ObexConnectFields readConnectFields(const std::uint8_t* data) {
  ObexConnectFields fields;
  // The four fixed bytes follow the prefix: version at 3, flags at 4, max packet length big-endian
  // at 5 and 6. Callers check that the length field covers them first.
  fields.version = data[kPacketPrefixSize];
  fields.flags = data[kPacketPrefixSize + 1];
  fields.maxPacketLength = readBigEndian16(data + kPacketPrefixSize + 2);
  return fields;
}

}  // namespace

std::size_t ObexPacket::encodedSize() const {
  // Prefix, plus 4 bytes when connect is set and 2 when setPath is set, plus each header's own
  // size; a CONNECT without headers comes to 7.
  std::size_t size = kPacketPrefixSize;
  if (connect) {
    size += obex::kConnectFieldsSize;
  }
  if (setPath) {
    size += obex::kSetPathFieldsSize;
  }
  for (const ObexWireHeader& header : headers) {
    size += header.encodedSize();
  }
  return size;
}

std::vector<std::uint8_t> ObexPacket::encode() const {
  std::vector<std::uint8_t> out;
  const std::size_t size = encodedSize();
  out.reserve(size);
  out.push_back(code);
  // The length field counts the whole packet, prefix included, and goes big-endian right after the
  // code.
  appendBigEndian16(out, static_cast<std::uint16_t>(size));
  if (connect) {
    out.push_back(connect->version);
    out.push_back(connect->flags);
    appendBigEndian16(out, connect->maxPacketLength);
  }
  if (setPath) {
    out.push_back(setPath->flags);
    out.push_back(setPath->constants);
  }
  for (const ObexWireHeader& header : headers) {
    header.appendTo(out);
  }
  return out;
}

bool ObexPacket::operator==(const ObexPacket& other) const {
  // The optional fields compare as optionals: equal when both are absent, or both present with
  // equal contents.
  return code == other.code && connect == other.connect && setPath == other.setPath &&
         headers == other.headers;
}

// Linear search; a later header with the same identifier is never returned.
const ObexWireHeaderView* ObexPacketView::find(std::uint8_t id) const {
  for (const ObexWireHeaderView& header : headers) {
    if (header.id == id) {
      return &header;
    }
  }
  return nullptr;
}

// Each header view becomes an owning header, so the packet outlives the received bytes.
ObexPacket ObexPacketView::toPacket() const {
  ObexPacket packet;
  packet.code = code;
  packet.connect = connect;
  packet.setPath = setPath;
  packet.headers.reserve(headers.size());
  for (const ObexWireHeaderView& header : headers) {
    packet.headers.push_back(header.toHeader());
  }
  return packet;
}

std::vector<std::uint8_t> ObexOutgoingPacket::flatten() const {
  // A null body or a bodySize of 0 gives the head alone.
  std::vector<std::uint8_t> bytes(head);
  if (body && bodySize > 0) {
    const std::uint8_t* first = body.get() + bodyOffset;
    bytes.insert(bytes.end(), first, first + bodySize);
  }
  return bytes;
}

ObexDecodeResult decodeRequest(const std::uint8_t* data, std::size_t size, ObexPacketView& out) {
  std::size_t length = 0;
  ObexDecodeResult result = checkFraming(data, size, length);
  if (!result.ok()) {
    return result;
  }
  // The opcode is stored in the view before it is checked, so it stays readable even when refused.
  const std::uint8_t opcode = data[0];
  resetView(out, opcode);
  if (!obex::isKnownRequestOpcode(opcode)) {
    result.error = ObexParseError::kUnknownOpcode;
    return result;
  }
  std::size_t offset = kPacketPrefixSize;
  if (opcode == obex::kOpConnect) {
    // A CONNECT needs at least 7 bytes and a SETPATH at least 5; headers then start after the
    // fixed fields.
    if (length < kPacketPrefixSize + obex::kConnectFieldsSize) {
      result.error = ObexParseError::kBadPacketLength;
      return result;
    }
    out.connect = readConnectFields(data);
    offset += obex::kConnectFieldsSize;
  } else if (opcode == obex::kOpSetPath) {
    if (length < kPacketPrefixSize + obex::kSetPathFieldsSize) {
      result.error = ObexParseError::kBadPacketLength;
      return result;
    }
    out.setPath = ObexSetPathFields{data[kPacketPrefixSize], data[kPacketPrefixSize + 1]};
    offset += obex::kSetPathFieldsSize;
  }
  return decodeHeaders(data, offset, length, out);
}

ObexDecodeResult decodeResponse(const std::uint8_t* data, std::size_t size, bool answersConnect,
                                ObexPacketView& out) {
  std::size_t length = 0;
  ObexDecodeResult result = checkFraming(data, size, length);
  if (!result.ok()) {
    return result;
  }
  const std::uint8_t code = data[0];
  resetView(out, code);
  // Checked before the code itself, so a byte whose low bits name a known response is still
  // refused without 0x80.
  if ((code & obex::kFinalBit) == 0) {
    result.error = ObexParseError::kMissingFinalBit;
    return result;
  }
  if (!obex::isKnownResponseCode(code)) {
    result.error = ObexParseError::kUnknownResponse;
    return result;
  }
  std::size_t offset = kPacketPrefixSize;
  if (answersConnect) {
    // The final bit is masked off, so 0xA0 counts as success.
    const bool success = (code & ~obex::kFinalBit) == obex::kRspSuccess;
    // Some stacks refuse a CONNECT with the bare 3-byte response; anything longer, and every
    // acceptance, must carry the fields.
    if (length >= kPacketPrefixSize + obex::kConnectFieldsSize) {
      out.connect = readConnectFields(data);
      offset += obex::kConnectFieldsSize;
    } else if (success || length != kPacketPrefixSize) {
      result.error = ObexParseError::kBadPacketLength;
      return result;
    }
  }
  return decodeHeaders(data, offset, length, out);
}

}  // namespace platform
}  // namespace veltramonic
