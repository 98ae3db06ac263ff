// The event report comes from the phone through the notification server. Whatever it holds,
// parsing answers with a code, a failed parse appends nothing, and every event's kind is the
// one its type text names.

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
  std::vector<MapEvent> events(1);
  if (parseEventReportXml(xml, events)) {
    check(events.size() == 1);
    return 0;
  }
  for (size_t i = 1; i < events.size(); ++i) {
    const MapEvent& event = events[i];
    check(event.kind == mapEventTypeFromText(event.type));
    mapFolderKind(event.folder);
    checkWide(event.dateTime);
  }
  return 0;
}
