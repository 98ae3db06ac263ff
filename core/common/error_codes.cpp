/*
 * Builds the message tables that ErrorCategory looks values up in, and the texts of the host's own
 * category. Index 0 of a table is "Success" and value base + k maps to the k-th name, with
 * AfterLast one past the last name, as in the tag's enum. Swig texts live in one mutex-guarded
 * map.
 */
#include "core/common/error_codes.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <map>
#include <mutex>

namespace veltramonic {

ErrorMessageTable::ErrorMessageTable(const char* enumerators) {
  std::vector<std::string> names;
  // "A, B, C" splits into "A", " B", " C"; the trim below removes the spaces.
  boost::algorithm::split(names, enumerators, [](char c) { return c == ','; });
  entries_.reserve(names.size() + 2);
  entries_.emplace_back("Success");
  for (auto& name : names) {
    boost::algorithm::trim(name);
    entries_.push_back("Error code - " + name);
  }
  entries_.emplace_back("Error code - AfterLast");
}

const std::string* ErrorMessageTable::find(int value, int base) const {
  // With base 20000, value 20001 gives index 1, the first name. The subtraction is done in long
  // long so that it cannot overflow int.
  const long long index = value == 0 ? 0 : static_cast<long long>(value) - base;
  if (index < 0 || index >= static_cast<long long>(entries_.size())) {
    return nullptr;
  }
  return &entries_[static_cast<size_t>(index)];
}

const char* SwigErrorCategory::name() const noexcept {
  return "SwigErrorCategory";
}

namespace {

// The text of a value, made at the first request and kept for the life of the process; shared
// by every instance, since the text does not depend on the instance.
const std::string& swigErrorText(int value) {
  static std::mutex mutex;
  static std::map<int, std::string> texts;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = texts.find(value);
  if (it == texts.end()) {
    // Nodes of a std::map stay put when later values are inserted, so the returned reference
    // outlives the lock.
    it = texts.emplace(value, "Swig Error: " + std::to_string(value)).first;
  }
  return it->second;
}

}  // namespace

std::string SwigErrorCategory::message(int value) const {
  return swigErrorText(value);
}

const char* SwigErrorCategory::message(int value, char* buffer, std::size_t length) const noexcept {
  try {
    return swigErrorText(value).c_str();
  } catch (...) {
    return boost::system::error_category::message(value, buffer, length);
  }
}

boost::system::error_code SwigErrorCategory::error_code(int value) const {
  return boost::system::error_code(value, *this);
}

SwigErrorCategory GlobalCategory;

}  // namespace veltramonic
