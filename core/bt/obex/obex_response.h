#pragma once

// What a request to the phone came back with, as the sessions read it.

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <vector>

namespace veltramonic {

using ObexBytes = boost::shared_ptr<std::vector<uint8_t>>;

struct ObexResponse {
  // Reported by the transport beside the response; nothing in the library reads it.
  uint32_t status = 0;
  // The response code as received with its final bit inverted: a final Success (0xA0) is 0x20,
  // a final Bad Request (0xC0) 0x40.
  uint32_t responseCode = 0;
  // Every Body and End-of-Body value received, joined; empty pointer when there was none.
  ObexBytes body;
  // The Name header's value as received: UTF-16BE with its terminating NUL pair.
  ObexBytes name;
  // The raw Application Parameters triples of the response.
  ObexBytes applicationParameters;
  // Not filled by this transport.
  ObexBytes reserved;
  // The phone's raw SDP attribute list, for transports that supply it with a CONNECT answer;
  // not filled by this transport.
  ObexBytes serviceAttributes;
};

using ObexResponsePtr = boost::shared_ptr<ObexResponse>;

}  // namespace veltramonic
