/*
 * Checks the caller's headers once in the constructor, gathers Body and End-of-Body byte headers
 * into one shared buffer, and records in problem_ any reason the request cannot go out. next()
 * then builds each packet: beginPacket writes a zeroed code and length slot, the fixed fields and
 * the Connection Id; whole headers follow in order while they fit; and once every header is out, a
 * slice of the body sized to the room left is referenced, not copied. finishPacket writes the code
 * and total length last, because the size is known only then. nextHeader_, bodySent_ and bodyDone_
 * carry progress from one next() call to the following one.
 */
#include "platform/obex/obex_request_builder.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace veltramonic {
namespace platform {

namespace {

// The Body header's identifier byte plus its two-byte length.
constexpr std::size_t kBodyHeaderPrefixSize = 3;

bool isBodyHeader(std::uint8_t id) {
  return id == obex::kHdrBody || id == obex::kHdrEndOfBody;
}

std::string describeHeader(const ObexWireHeader& header) {
  char text[8];
  std::snprintf(text, sizeof(text), "0x%02X", header.id());
  return text;
}

}  // namespace

ObexRequestBuilder::ObexRequestBuilder(const Params& params, ObexWireHeaderList headers)
    : params_(params) {
  // Clamped into the protocol's range so every later room calculation works against a length the
  // protocol allows.
  params_.maxPacketLength =
      std::clamp(params_.maxPacketLength, obex::kMinPacketLength, obex::kMaxPacketLength);
  std::vector<ObexSharedBytes> bodies;
  for (ObexWireHeader& header : headers) {
    // A body of any size is fine: it is cut into headers that each fit.
    if (isBodyHeader(header.id()) && header.kind() == ObexWireValueKind::kBytes) {
      // A header that already holds a shared body contributes that handle; otherwise its own bytes
      // are moved into a new shared buffer.
      bodies.push_back(header.sharedBody()
                           ? *header.sharedBody()
                           : ObexSharedBytes::adopt(std::move(header.mutableBytes())));
      continue;
    }
    if (!header.valid()) {
      problem_ = "header " + describeHeader(header) + " holds a value its encoding cannot carry";
      return;
    }
    if (header.id() == obex::kHdrConnectionId) {
      problem_ = "the Connection Id header is the engine's to send";
      return;
    }
    // A Name of exactly two zero bytes is emptied so it encodes as the empty Name.
    if (header.id() == obex::kHdrName && header.bytes().size() == 2 && header.bytes()[0] == 0 &&
        header.bytes()[1] == 0) {
      header.mutableBytes().clear();
    }
    // Each non-body header must fit beside the per-packet overhead on its own; otherwise next()
    // could never place it and would make no progress.
    if (packetOverhead() + header.encodedSize() > params_.maxPacketLength) {
      problem_ = "header " + describeHeader(header) + " does not fit in a packet";
      return;
    }
    headers_.push_back(std::move(header));
  }
  if (bodies.size() == 1) {
    body_ = std::move(bodies.front());  // the usual case: neither moved nor copied
    // bodyDone_ starts true, meaning no body. A single empty Body header still clears it, so an
    // empty End-of-Body is sent.
    bodyDone_ = false;
  } else if (!bodies.empty()) {
    // Several body headers are joined in the order they appeared.
    std::vector<std::uint8_t> joined;
    for (const ObexSharedBytes& part : bodies) {
      joined.insert(joined.end(), part.data.get(), part.data.get() + part.size);
    }
    body_ = ObexSharedBytes::adopt(std::move(joined));
    bodyDone_ = false;
  }
  // Overhead, headers, one body prefix and the whole body must fit in one packet. Example: max
  // 255, overhead 3, headers 20, body 240 gives 3+20+3+240 = 266 > 255, so a problem is recorded.
  if (!isSegmented()) {
    std::size_t size = packetOverhead();
    for (const ObexWireHeader& header : headers_) {
      size += header.encodedSize();
    }
    if (!bodyDone_) {
      size += kBodyHeaderPrefixSize + body_.size;
    }
    if (size > params_.maxPacketLength) {
      problem_ = "the request does not fit in the single packet its opcode allows";
    }
  }
}

bool ObexRequestBuilder::isSegmented() const {
  // The final bit is masked off so PUT and GET are recognised with or without it.
  const std::uint8_t base = params_.opcode & ~obex::kFinalBit;
  return base == obex::kOpPut || base == obex::kOpGet;
}

// Must count exactly the bytes beginPacket writes, since the constructor and next() size packets
// from it.
std::size_t ObexRequestBuilder::packetOverhead() const {
  std::size_t size = obex::kPacketPrefixSize;
  if (params_.connect) {
    size += obex::kConnectFieldsSize;
  }
  if (params_.setPath) {
    size += obex::kSetPathFieldsSize;
  }
  if (params_.connectionId) {
    size += obex::kConnectionIdHeaderSize;
  }
  return size;
}

void ObexRequestBuilder::beginPacket(std::vector<std::uint8_t>& head) const {
  head.push_back(0);  // code and length are filled in by finishPacket
  head.push_back(0);
  head.push_back(0);
  if (params_.connect) {
    head.push_back(params_.connect->version);
    head.push_back(params_.connect->flags);
    appendBigEndian16(head, params_.connect->maxPacketLength);
  }
  if (params_.setPath) {
    head.push_back(params_.setPath->flags);
    head.push_back(params_.setPath->constants);
  }
  if (params_.connectionId) {
    head.push_back(obex::kHdrConnectionId);
    appendBigEndian32(head, *params_.connectionId);
  }
}

void ObexRequestBuilder::finishPacket(ObexOutgoingPacket& packet, std::uint8_t code) {
  const std::size_t size = packet.size();
  packet.head[0] = code;
  packet.head[1] = static_cast<std::uint8_t>(size >> 8);
  packet.head[2] = static_cast<std::uint8_t>(size);
}

ObexOutgoingPacket ObexRequestBuilder::next() {
  ObexOutgoingPacket packet;
  // Only the non-body headers are copied into the head; reserve what they can take.
  packet.head.reserve(std::min<std::size_t>(params_.maxPacketLength, 512));
  beginPacket(packet.head);
  std::size_t room = params_.maxPacketLength - packet.head.size();
  while (nextHeader_ < headers_.size()) {
    const ObexWireHeader& header = headers_[nextHeader_];
    // Headers keep their order: the first one that does not fit ends this packet, and it and the
    // rest go in the next.
    if (header.encodedSize() > room) {
      break;
    }
    header.appendTo(packet.head);
    room -= header.encodedSize();
    ++nextHeader_;
  }
  // The body starts only after every header has been sent.
  if (nextHeader_ == headers_.size() && !bodyDone_) {
    const std::size_t remaining = body_.size - bodySent_;
    // A Body header is worth sending with at least one byte; End-of-Body may be empty.
    const std::size_t needed = kBodyHeaderPrefixSize + (remaining > 0 ? 1 : 0);
    if (room >= needed) {
      const std::size_t chunk = std::min(remaining, room - kBodyHeaderPrefixSize);
      bodyDone_ = chunk == remaining;
      packet.head.push_back(bodyDone_ ? obex::kHdrEndOfBody : obex::kHdrBody);
      appendBigEndian16(packet.head, static_cast<std::uint16_t>(kBodyHeaderPrefixSize + chunk));
      packet.body = body_.data;
      packet.bodyOffset = bodySent_;
      packet.bodySize = chunk;
      bodySent_ += chunk;
    }
  }
  std::uint8_t code = params_.opcode;
  if (isSegmented()) {
    // The final bit is set only on the packet after which done() holds and cleared on earlier
    // ones.
    code = done() ? (code | obex::kFinalBit) : (code & ~obex::kFinalBit);
  }
  finishPacket(packet, code);
  return packet;
}

// A bare packet carrying only the fixed fields and Connection Id, always with the final bit set.
ObexOutgoingPacket ObexRequestBuilder::continuation() const {
  ObexOutgoingPacket packet;
  beginPacket(packet.head);
  finishPacket(packet, params_.opcode | obex::kFinalBit);
  return packet;
}

}  // namespace platform
}  // namespace veltramonic
