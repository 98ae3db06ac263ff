#include "core/bt/obex/obex_time.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <ctime>
#include <locale>
#include <map>
#include <mutex>
#include <sstream>

#include "core/common/logging.h"

namespace veltramonic {
namespace {

constexpr const char* kObexTimeFormat = "%Y%m%dT%H%M%S";
constexpr size_t kObexTimeLength = 15;  // YYYYMMDDTHHMMSS

struct TimeCache {
  std::mutex mutex;
  std::map<std::wstring, boost::posix_time::ptime> entries;
};

TimeCache& timeCache() {
  static TimeCache* cache = new TimeCache();  // never destroyed: callers may run at exit
  return *cache;
}

// Anything but ASCII becomes '?', which no field accepts: a wide character must not turn into
// a digit by losing its high bits.
std::string narrow(const std::wstring& text) {
  std::string narrowed(text.size(), '?');
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0 && text[i] < 0x80) {
      narrowed[i] = static_cast<char>(text[i]);
    }
  }
  return narrowed;
}

std::string format(const boost::posix_time::ptime& time) {
  std::ostringstream out;
  out.imbue(
      std::locale(std::locale::classic(), new boost::posix_time::time_facet(kObexTimeFormat)));
  out << time;
  return out.str();
}

boost::posix_time::ptime parse(const std::string& text) {
  boost::posix_time::ptime time(boost::posix_time::not_a_date_time);
  try {
    std::istringstream in(text);
    in.imbue(std::locale(std::locale::classic(),
                         new boost::posix_time::time_input_facet(kObexTimeFormat)));
    in >> time;
    if (in.fail()) {
      return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    }
  } catch (const std::exception&) {
    // Boost throws for a month or day out of range.
    return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  }
  // Boost's parser takes fewer digits than the fields have and lets hours run past 23; a stamp
  // is only valid when it reads back as the text it came from. Anything after the seconds (a
  // UTC offset of newer MAP versions) is left aside.
  if (time.is_not_a_date_time() || text.compare(0, kObexTimeLength, format(time)) != 0) {
    return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  }
  return time;
}

}  // namespace

std::wstring ObexTime::cleanupObexTimeString(const std::wstring& text) {
  std::wstring cleaned(text);
  for (wchar_t& c : cleaned) {
    if (c >= 0x0660 && c <= 0x0669) {
      c = static_cast<wchar_t>(L'0' + (c - 0x0660));
    } else if (c >= 0x06F0 && c <= 0x06F9) {
      c = static_cast<wchar_t>(L'0' + (c - 0x06F0));
    }
  }
  return cleaned;
}

boost::posix_time::ptime ObexTime::obexTimeToPosixTime(const std::wstring& text) {
  TimeCache& cache = timeCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  const auto found = cache.entries.find(text);
  if (found != cache.entries.end()) {
    return found->second;
  }
  if (cache.entries.size() >= kCacheLimit) {
    VLT_LOG_AS("ObexTime::obexTimeToPosixTime", kLogInfo, "purging time cache");
    cache.entries.clear();
  }
  const boost::posix_time::ptime time = parse(narrow(cleanupObexTimeString(text)));
  cache.entries.emplace(text, time);
  return time;
}

std::wstring ObexTime::getNowDateTime(int32_t offsetSeconds) {
  return formatLocalTime(std::chrono::system_clock::now() + std::chrono::seconds(offsetSeconds));
}

std::wstring ObexTime::formatLocalTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    return std::wstring();
  }
  char text[32];
  const size_t length = std::strftime(text, sizeof(text), kObexTimeFormat, &local);
  return std::wstring(text, text + length);
}

size_t ObexTime::cachedTextCount() {
  TimeCache& cache = timeCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.entries.size();
}

}  // namespace veltramonic
