#pragma once

// Names that the host-facing function types use for their arguments.

#include <map>
#include <string>

typedef std::wstring wstring_director;
typedef std::map<std::string, std::string> stdMapStringString;
typedef std::map<std::string, std::wstring> stdMapStringWstring;
typedef std::map<unsigned int, std::wstring> stdMapUintWstring;
typedef std::map<std::wstring, std::wstring> stdMapWstringWstring;
