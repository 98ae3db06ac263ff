// The message listing comes from the phone. Whatever it holds, parsing answers with a code, a
// failed parse appends nothing, and every entry's text is text a host can carry.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/bt/map/map_listings.h"
#include "fuzz/fuzz_text_checks.h"

using namespace veltramonic;
using fuzzing::check;
using fuzzing::checkWide;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  std::vector<MessageListingEntry> entries(1);
  if (parseMessageListingXml(xml, entries)) {
    check(entries.size() == 1);
    return 0;
  }
  check(entries.size() <= 1 + size / 4);  // an element takes at least "<a/>"
  for (const auto& entry : entries) {
    checkWide(entry.receiverNumber);
    checkWide(entry.dateTime);
  }
  return 0;
}
