#include "host_probe.h"

#include <stdexcept>

namespace probe {

std::string echoNarrow(const std::string& text) {
  return text;
}
std::string echoNarrowByValue(std::string text) {
  return text;
}
std::wstring echoWide(const std::wstring& text) {
  return text;
}
std::wstring echoWideByValue(std::wstring text) {
  return text;
}
int wideLength(const std::wstring& text) {
  return static_cast<int>(text.size());
}

int throwStandard(const std::string& what) {
  throw std::runtime_error(what);
  return 7;
}

int throwOther() {
  throw 42;
  return 7;
}

}  // namespace probe
