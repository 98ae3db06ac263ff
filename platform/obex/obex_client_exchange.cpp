#include "platform/obex/obex_client_exchange.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <utility>

#include "core/common/error_codes.h"

namespace veltramonic {
namespace platform {

ObexClientExchange::ObexClientExchange(ObexRequestBuilder builder, bool answersConnect,
                                       const ObexSettings& settings)
    : builder_(std::move(builder)),
      answersConnect_(answersConnect),
      isGet_((builder_.opcode() & ~obex::kFinalBit) == obex::kOpGet),
      maxBodySize_(settings.maxBodySize),
      maxIdleContinues_(settings.maxIdleContinues),
      minContinueBody_(settings.minContinueBody) {}

ObexClientExchange::Step ObexClientExchange::fail(Step step, boost::system::error_code error,
                                                  std::string text) {
  failure_ = error;
  failureText_ = std::move(text);
  return step;
}

// A spread body gets room for most objects at once: capacity never written costs address space,
// not memory, and no regrowth copies what came before. Below the allocator's largest mmap
// threshold (32 MiB), so that the next transfer reuses the same memory instead of faulting in
// fresh pages.
constexpr std::size_t kSpreadBodyCapacity = 16 * 1024 * 1024;
// Done, a small body gives back the room it did not use (a cheap copy); a large one keeps it.
constexpr std::size_t kSmallBody = 256 * 1024;

void ObexClientExchange::growBody(std::size_t more) {
  std::vector<std::uint8_t>& body = response_.body;
  const std::size_t needed = body.size() + more;
  if (needed <= body.capacity() || (body.empty() && !spread_)) {
    return;  // a body in one packet is allocated at its size
  }
  const std::size_t grown = std::max({needed, body.capacity() * 4, kSpreadBodyCapacity});
  body.reserve(std::min(grown, std::max(needed, maxBodySize_)));
}

// Returns false when keeping the header would pass the limit.
bool ObexClientExchange::collect(const ObexWireHeaderView& header) {
  switch (header.id) {
    case obex::kHdrBody:
    case obex::kHdrEndOfBody:
      if (header.size > maxBodySize_ - response_.body.size()) {
        return false;
      }
      growBody(header.size);
      response_.body.insert(response_.body.end(), header.data, header.data + header.size);
      return true;
    case obex::kHdrLength:
      // An announced size lets the body grow once instead of doubling its way up.
      if (header.number > maxBodySize_) {
        return false;
      }
      if (response_.body.empty()) {
        response_.body.reserve(header.number);
      }
      break;
    default:
      break;
  }
  const std::size_t kept = header.encoding() == ObexHeaderEncoding::kUint8    ? 1
                           : header.encoding() == ObexHeaderEncoding::kUint32 ? 4
                                                                              : header.size;
  keptHeaderBytes_ += kept;
  if (keptHeaderBytes_ > maxBodySize_) {
    return false;
  }
  if (header.id == obex::kHdrName && !haveName_) {
    response_.name.assign(header.data, header.data + header.size);
    haveName_ = true;
  } else if (header.id == obex::kHdrAppParameters) {
    response_.applicationParameters.insert(response_.applicationParameters.end(), header.data,
                                           header.data + header.size);
  } else {
    response_.headers.push_back(header.toHeader());
  }
  return true;
}

ObexClientExchange::Step ObexClientExchange::onResponse(const std::uint8_t* data, std::size_t size,
                                                        ObexOutgoingPacket& next) {
  const ObexDecodeResult decoded = decodeResponse(data, size, answersConnect_, view_);
  if (!decoded.ok()) {
    return fail(Step::kFail, ObexErrors::code(ObexErrors::ParseFailure),
                std::string("malformed response: ") + describe(decoded.error));
  }
  if (decoded.consumed != size) {
    return fail(Step::kFail, ObexErrors::code(ObexErrors::ParseFailure),
                "response length field disagrees with the packet");
  }
  response_.code = view_.code;
  spread_ = (view_.code & ~obex::kFinalBit) == obex::kRspContinue;
  if (view_.connect) {
    response_.connect = view_.connect;
  }
  const std::size_t bodyBefore = response_.body.size();
  for (const ObexWireHeaderView& header : view_.headers) {
    if (!collect(header)) {
      return fail(Step::kAbort, boost::asio::error::message_size,
                  "the response passes the body limit");
    }
  }
  if (!spread_) {
    std::vector<std::uint8_t>& body = response_.body;
    if (body.size() < kSmallBody && body.capacity() > 2 * body.size()) {
      body.shrink_to_fit();
    }
    return Step::kDone;
  }
  if (!builder_.done()) {
    next = builder_.next();
    return Step::kSend;
  }
  if (!isGet_) {
    return fail(Step::kFail, ObexErrors::code(ObexErrors::ParseFailure),
                "Continue in answer to the final packet of a request");
  }
  // A trickle of a few bytes per answer holds a request as long as no body at all.
  idleContinues_ = response_.body.size() - bodyBefore < minContinueBody_ ? idleContinues_ + 1 : 0;
  if (idleContinues_ > maxIdleContinues_) {
    return fail(Step::kAbort, boost::asio::error::message_size,
                "the peer keeps answering Continue with little or no body");
  }
  // Every bare GET that follows is the same packet: built once, copied after (one allocation
  // instead of a head grown byte by byte).
  if (continuation_.head.empty()) {
    continuation_ = builder_.continuation();
  }
  next = continuation_;
  return Step::kSend;
}

}  // namespace platform
}  // namespace veltramonic
