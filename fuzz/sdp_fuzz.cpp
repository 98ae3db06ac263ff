// The phone hands over its service record as raw SDP bytes: whatever they hold, the attribute
// readers must stay inside them and answer with a code. Asserts stay on in this build, so the
// cursor's own bounds checks are part of the oracle.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/bt/common/sdpparser/sdp_attribute.h"
#include "core/bt/common/sdpparser/sdp_data_element.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veltramonic::SdpMapSupportedFeaturesAttribute features;
  features.parse(data, size);
  veltramonic::SdpBluetoothProfileDescriptorListAttribute profiles;
  profiles.parse(data, size);

  // The same bytes as a run of elements: every successful skip moves forward.
  veltramonic::SdpBuffer buffer{data, size};
  while (buffer.sizeLeft > 0) {
    const size_t before = buffer.sizeLeft;
    if (veltramonic::skipSdpElement(buffer)) {
      break;
    }
    if (buffer.sizeLeft >= before) {
      std::abort();
    }
  }
  return 0;
}
