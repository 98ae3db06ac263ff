#pragma once

// Test-only operations behind the probe module: they reach the shared typemaps and the
// exception guard from a managed host where the product's own exports do not reach yet.

#include <string>

namespace probe {

std::string echoNarrow(const std::string& text);
std::string echoNarrowByValue(std::string text);
std::wstring echoWide(const std::wstring& text);
std::wstring echoWideByValue(std::wstring text);
// Number of code points the library sees: a non-BMP character counts once.
int wideLength(const std::wstring& text);
// Throws std::runtime_error(what); returns 7 if it ever returned.
int throwStandard(const std::string& what);
// Throws something that is not a std::exception.
int throwOther();

}  // namespace probe
