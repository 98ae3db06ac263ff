// The OBEX engine's settings come from environment variables the host's operator sets.
// Whatever their text (the input holds the five values, NUL-separated), every setting read is
// within its range: timeouts and the body limit above zero, keepalive either off or with all
// three numbers above zero; and a variable not given keeps its default.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_text_checks.h"
#include "platform/obex/obex_settings_environment.h"

namespace {

namespace platform = veltramonic::platform;
using veltramonic::fuzzing::check;

const char* const kVariables[] = {platform::kObexInactivityVariable, platform::kObexRequestVariable,
                                  platform::kObexCloseVariable, platform::kObexMaxBodyVariable,
                                  platform::kObexKeepaliveVariable};
constexpr std::size_t kVariableCount = sizeof(kVariables) / sizeof(kVariables[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> values;
  for (std::size_t start = 0; values.size() < kVariableCount && start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    values.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i < kVariableCount; ++i) {
    if (i < values.size()) {
      ::setenv(kVariables[i], values[i].c_str(), 1);
    } else {
      ::unsetenv(kVariables[i]);
    }
  }
  const platform::ObexSettings defaults;
  const platform::ObexSettings settings = platform::obexSettingsFromEnvironment(defaults);
  check(settings.inactivityTimeout.count() > 0 && settings.requestTimeout.count() > 0 &&
        settings.closeTimeout.count() > 0 && settings.maxBodySize > 0);
  check(!settings.keepalive.enabled ||
        (settings.keepalive.idle.count() > 0 && settings.keepalive.interval.count() > 0 &&
         settings.keepalive.count > 0));
  if (values.size() < kVariableCount) {
    check(settings.keepalive.enabled == defaults.keepalive.enabled &&
          settings.keepalive.idle == defaults.keepalive.idle &&
          settings.keepalive.interval == defaults.keepalive.interval &&
          settings.keepalive.count == defaults.keepalive.count);
  }
  return 0;
}
