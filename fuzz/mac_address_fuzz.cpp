// Device addresses come from the host as text. Whatever the text, the address made from it is
// either the empty one or six bytes whose text form (six pairs of upper-case hex digits) reads
// back as the same bytes, and the same address made from its number has the same text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/common/mac_address.h"
#include "fuzz/fuzz_text_checks.h"

using veltramonic::CMacAddress;
using veltramonic::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CMacAddress address(std::string(reinterpret_cast<const char*>(data), size));
  const std::wstring text = address.getStdStringAddress();
  if (address.isEmpty()) {
    check(text.empty() && address.getUllAddress() == 0);
    return 0;
  }
  check(text.size() == 17 && address.getUllAddress() <= 0xFFFFFFFFFFFFull);
  std::string narrow;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    check(i % 3 == 2 ? c == L':' : ((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')));
    narrow += static_cast<char>(c);
  }
  check(CMacAddress(narrow).getUllAddress() == address.getUllAddress());
  check(CMacAddress(address.getUllAddress()).getStdStringAddress() == text);
  return 0;
}
