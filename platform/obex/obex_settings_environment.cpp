/*
 * Builds ObexSettings by starting from the caller's defaults and overwriting each field whose
 * environment variable is set, non-empty and parseable. Numbers go through positiveNumber, which
 * accepts only plain decimal digits within a limit set per field. The keepalive value is split at
 * its two commas, and each part is checked the same way. Each variable is handled on its own, so
 * one unreadable value is logged and leaves the others untouched.
 */
#include "platform/obex/obex_settings_environment.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/common/logging.h"

namespace veltramonic {
namespace platform {

namespace {

// A whole decimal number above 0 and at most `limit`, nothing else around it.
std::optional<unsigned long long> positiveNumber(const std::string& text,
                                                 unsigned long long limit) {
  // The digit check rejects signs, spaces and trailing text that strtoull would otherwise skip or
  // stop at, so "+5", " 5" and "5ms" all fail.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  // errno is cleared first because strtoull only sets it (to ERANGE) on overflow. A value of "0"
  // passes strtoull and is rejected by the value test.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || value == 0 || value > limit) {
    return std::nullopt;
  }
  return value;
}

const char* valueOf(const char* variable) {
  const char* value = std::getenv(variable);
  // An empty value counts as unset, so it keeps the default without a log line.
  return value != nullptr && *value != '\0' ? value : nullptr;
}

void reportUnreadable(const char* variable, const char* value) {
  VLT_LOG(kLogError, "%s=\"%s\" cannot be read: the default is kept", variable, value);
}

void readMilliseconds(const char* variable, std::chrono::milliseconds& setting) {
  if (const char* value = valueOf(variable)) {
    // A day is far beyond any sensible wait and keeps every later sum in range.
    if (auto number = positiveNumber(value, 24ull * 3600 * 1000)) {
      setting = std::chrono::milliseconds(*number);
    } else {
      reportUnreadable(variable, value);
    }
  }
}

std::optional<ObexKeepalive> keepaliveFrom(const std::string& text) {
  ObexKeepalive keepalive;
  if (text == "off") {
    keepalive.enabled = false;
    return keepalive;
  }
  const std::size_t first = text.find(',');
  // Example "60,10,5": first is 2 and second is 5, giving "60", "10" and "5". With one comma or
  // none, second is npos. With a fourth part, as in "1,2,3,4", the count becomes "3,4", which
  // fails the digit check.
  const std::size_t second = first == std::string::npos ? first : text.find(',', first + 1);
  if (second == std::string::npos) {
    return std::nullopt;
  }
  // The kernel takes at most 32767 s for idle and interval, 127 probes.
  const auto idle = positiveNumber(text.substr(0, first), 32767);
  const auto interval = positiveNumber(text.substr(first + 1, second - first - 1), 32767);
  const auto count = positiveNumber(text.substr(second + 1), 127);
  if (!idle || !interval || !count) {
    return std::nullopt;
  }
  keepalive.idle = std::chrono::seconds(*idle);
  keepalive.interval = std::chrono::seconds(*interval);
  keepalive.count = static_cast<int>(*count);
  return keepalive;
}

}  // namespace

ObexSettings obexSettingsFromEnvironment(ObexSettings settings) {
  readMilliseconds(kObexInactivityVariable, settings.inactivityTimeout);
  readMilliseconds(kObexRequestVariable, settings.requestTimeout);
  readMilliseconds(kObexCloseVariable, settings.closeTimeout);
  if (const char* value = valueOf(kObexMaxBodyVariable)) {
    if (auto number = positiveNumber(value, static_cast<unsigned long long>(SIZE_MAX))) {
      settings.maxBodySize = static_cast<std::size_t>(*number);
    } else {
      reportUnreadable(kObexMaxBodyVariable, value);
    }
  }
  if (const char* value = valueOf(kObexKeepaliveVariable)) {
    if (auto keepalive = keepaliveFrom(value)) {
      settings.keepalive = *keepalive;
    } else {
      reportUnreadable(kObexKeepaliveVariable, value);
    }
  }
  return settings;
}

}  // namespace platform
}  // namespace veltramonic
