// The host may hand any text to tarnwell_log_fmt as a format: its expansion must never read an
// argument that is not there, and must stay within a line. Function-name parsing gets the same
// bytes, since a compiler's name text is just as unconstrained in shape.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common/log_format.h"
#include "core/common/logging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string format(reinterpret_cast<const char*>(data), size);
  const std::string expanded = veltramonic::expandHostFormat(format.c_str());
  if (expanded.size() > veltramonic::kLogLineMaxText) {
    std::abort();
  }
  // Without a '%' there is nothing to expand: the text comes back as it is, cut to a line.
  const size_t textLength = std::strlen(format.c_str());
  if (std::memchr(format.c_str(), '%', textLength) == nullptr &&
      expanded != format.substr(0, std::min(textLength, veltramonic::kLogLineMaxText))) {
    std::abort();
  }
  const std::string name = veltramonic::qualifiedFunctionName(format.c_str());
  if (name.size() > textLength) {
    std::abort();
  }
  return 0;
}
