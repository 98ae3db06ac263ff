#pragma once

// SDP data elements (Bluetooth Core, Service Discovery Protocol): the one-byte header of type
// and size index, the payload size it implies, skipping an element, and reading the values the
// library needs out of one. Every failure is an SdpAttributeErrors code; nothing reads past the
// buffer.

#include <boost/system/error_code.hpp>
#include <cstdint>

#include "core/bt/common/guid.h"
#include "core/bt/common/sdpparser/sdp_buffer.h"

namespace veltramonic {

enum class SdpElementType : uint8_t {
  Nil = 0,
  UnsignedInteger = 1,
  SignedInteger = 2,
  Uuid = 3,
  Text = 4,
  Boolean = 5,
  Sequence = 6,
  Alternative = 7,
  Url = 8,
};

struct SdpElementHeader {
  SdpElementType type;
  uint8_t sizeIndex;
};

// Decodes and checks the header byte and moves past it.
boost::system::error_code readSdpElementHeader(SdpBuffer& buffer, SdpElementHeader* header);

// The payload size that follows a header; for size indices 5-7 reads the size field. The
// payload itself is not checked against the bytes left.
boost::system::error_code readSdpPayloadSize(SdpBuffer& buffer, const SdpElementHeader& header,
                                             uint32_t* size);

// Moves past one whole element.
boost::system::error_code skipSdpElement(SdpBuffer& buffer);

// An integer element of exactly 16 or 32 bits (unsigned, signed or Boolean).
boost::system::error_code readSdpValue(SdpBuffer& buffer, uint16_t& value);
boost::system::error_code readSdpValue(SdpBuffer& buffer, uint32_t& value);
// A UUID element of 16, 32 or 128 bits, the short forms completed with the Bluetooth Base UUID.
boost::system::error_code readSdpValue(SdpBuffer& buffer, GUID& value);

// A data element sequence header and its length, which must fit the bytes left; `contents` is
// set to the sequence's bytes and `buffer` moved past them.
boost::system::error_code readSdpSequence(SdpBuffer& buffer, SdpBuffer* contents);

}  // namespace veltramonic
