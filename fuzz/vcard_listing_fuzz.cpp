// A vCard listing is XML from the phone: any bytes must be read without a throw; a rejected
// listing leaves the rows untouched, and an accepted one appends only rows with version -1
// whose names are code points the UTF-8 decoder could have made.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/bt/pbap/vcard_parser.h"
#include "fuzz/fuzz_text_checks.h"

namespace {

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    veltramonic::ContactEntryVector entries(1);  // a row the caller had: never touched
    const bool accepted = veltramonic::VCardParser().parseListing(text, entries);
    check(!entries.front());
    if (!accepted) {
      check(entries.size() == 1);
    }
    for (size_t i = 1; i < entries.size(); ++i) {
      check(entries[i] && entries[i]->version == -1);
      veltramonic::fuzzing::checkWide(entries[i]->name);
    }
  } catch (...) {
    std::abort();
  }
  return 0;
}
