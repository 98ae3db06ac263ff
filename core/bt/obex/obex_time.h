#pragma once

// The compact time stamps of MAP and PBAP objects ("20230102T030405", as in a message
// listing's datetime or a vCard's X-IRMC-CALL-DATETIME): cleaning their digits, parsing them,
// and making one for the current local time.

#include <boost/date_time/posix_time/ptime.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace veltramonic {

class ObexTime {
 public:
  ObexTime() = delete;

  // The cache is emptied whole, not entry by entry, once it holds this many texts.
  static constexpr size_t kCacheLimit = 10000;

  // Arabic-Indic (U+0660-0669) and Extended Arabic-Indic (U+06F0-06F9) digits become ASCII
  // digits; phones with such locales write their time stamps with them.
  static std::wstring cleanupObexTimeString(const std::wstring& text);

  // The time the text names, taken as it stands (no time zone), or not-a-date-time when it does
  // not start with a valid YYYYMMDDTHHMMSS. Results are cached by the text as given; any
  // thread may call this.
  static boost::posix_time::ptime obexTimeToPosixTime(const std::wstring& text);

  // Now plus `offsetSeconds`, in local time, as YYYYMMDDTHHMMSS.
  static std::wstring getNowDateTime(int32_t offsetSeconds);

  // The local time of `time` as YYYYMMDDTHHMMSS.
  static std::wstring formatLocalTime(std::chrono::system_clock::time_point time);

  // The number of texts in the cache, for tests and diagnostics.
  static size_t cachedTextCount();
};

}  // namespace veltramonic
