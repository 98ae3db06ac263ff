#include "core/bt/common/sdpparser/sdp_attribute.h"

#include "core/common/error_codes.h"

namespace veltramonic {

boost::system::error_code findSdpAttribute(SdpBuffer& buffer, uint16_t id) {
  SdpBuffer list{};
  if (boost::system::error_code error = readSdpSequence(buffer, &list)) {
    return error;
  }
  // The search stays inside the list: bytes after it belong to no attribute.
  while (list.sizeLeft > 0) {
    uint16_t attributeId = 0;
    if (boost::system::error_code error = readSdpValue(list, attributeId)) {
      return error;
    }
    if (attributeId == id) {
      buffer = list;
      return {};
    }
    if (boost::system::error_code error = skipSdpElement(list)) {
      return error;
    }
  }
  return SdpAttributeErrors::code(SdpAttributeErrors::AttributeNotFound);
}

}  // namespace veltramonic
