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

void ObexClientExchange::growBody(std::size_t more) {
  std::vector<std::uint8_t>& body = response_.body;
  const std::size_t needed = body.size() + more;
  if (needed <= body.capacity() || body.empty()) {
    return;  // a body in one packet is allocated at its size
  }
  // A body spread over packets, of a size no Length header announced: grow in large steps, so
  // that regrowth copies little. Capacity never written costs address space, not memory.
  constexpr std::size_t kSpreadBodyCapacity = 1024 * 1024;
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
  if ((view_.code & ~obex::kFinalBit) != obex::kRspContinue) {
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
  next = builder_.continuation();
  return Step::kSend;
}

}  // namespace platform
}  // namespace veltramonic
