/*
 * Turns the first tag-length-value triple of a response's application parameters into a typed
 * parameter object, choosing the class by the tag byte; the vector overload forwards to the
 * pointer one.
 */
#include "core/bt/obex/obex_profile_parameters.h"

#include <boost/make_shared.hpp>

namespace veltramonic {

boost::shared_ptr<ObexApplicationParameter> parseResponseParameter(const uint8_t* data,
                                                                   size_t size) {
  if (data == nullptr || size < 3) {
    return nullptr;
  }
  switch (data[0]) {
    case PbapNewMissedCallsParameter::kTag:
      // The value is the byte after the tag and length bytes.
      return boost::make_shared<PbapNewMissedCallsParameter>(data[2]);
    case PbapPhonebookSizeParameter::kTag:
      if (size < 4) {
        return nullptr;
      }
      // Big-endian: value bytes 0x01 0x2C give 300.
      return boost::make_shared<PbapPhonebookSizeParameter>(
          static_cast<uint16_t>((data[2] << 8) | data[3]));
    default:
      return nullptr;
  }
}

boost::shared_ptr<ObexApplicationParameter> parseResponseParameter(
    const std::vector<uint8_t>& parameters) {
  return parseResponseParameter(parameters.data(), parameters.size());
}

}  // namespace veltramonic
