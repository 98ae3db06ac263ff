#pragma once

// One request of the client, from its first packet to the peer's final answer: sends the next
// request packet on each Continue, follows a GET's Continue answers with bare final GETs,
// gathers what the response packets carry, and enforces the body limit. No I/O happens here:
// the client feeds it received packets and writes the packets it asks for.

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/obex/obex_packet.h"
#include "platform/obex/obex_request_builder.h"
#include "platform/obex/obex_request_result.h"
#include "platform/obex/obex_settings.h"

namespace veltramonic {
namespace platform {

class ObexClientExchange {
 public:
  enum class Step {
    kSend,   // write `next`, then wait for the next response
    kDone,   // the final answer is in response()
    kAbort,  // the limit was passed: send ABORT, then fail the request with failure()
    kFail,   // the peer broke the protocol: fail the request with failure() and drop the link
  };

  // `builder` must have no problem(). `answersConnect`: the request is a CONNECT, whose
  // response carries the connect fields.
  ObexClientExchange(ObexRequestBuilder builder, bool answersConnect, const ObexSettings& settings);

  ObexOutgoingPacket firstPacket() { return builder_.next(); }
  Step onResponse(const std::uint8_t* data, std::size_t size, ObexOutgoingPacket& next);

  const boost::system::error_code& failure() const { return failure_; }
  const std::string& failureText() const { return failureText_; }
  ObexRequestResult& response() { return response_; }

 private:
  Step fail(Step step, boost::system::error_code error, std::string text);
  bool collect(const ObexWireHeaderView& header);
  void growBody(std::size_t more);

  ObexRequestBuilder builder_;
  const bool answersConnect_;
  const bool isGet_;
  const std::size_t maxBodySize_;
  const std::size_t maxIdleContinues_;
  const std::size_t minContinueBody_;
  ObexPacketView view_;
  ObexRequestResult response_;
  bool haveName_ = false;
  std::size_t keptHeaderBytes_ = 0;
  std::size_t idleContinues_ = 0;
  bool spread_ = false;              // the answer being read is a Continue: its body goes on
  ObexOutgoingPacket continuation_;  // the bare final GET, once a Continue has asked for one
  boost::system::error_code failure_;
  std::string failureText_;
};

}  // namespace platform
}  // namespace veltramonic
