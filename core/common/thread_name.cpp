#include "core/common/thread_name.h"

#include <pthread.h>

namespace veltramonic {

void setCurrentThreadName(const std::string& name) {
  // pthread_setname_np refuses (ERANGE) a name longer than the limit instead of cutting it.
  const std::string cut = name.substr(0, kMaxThreadNameLength);
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string currentThreadName() {
  char name[kMaxThreadNameLength + 1] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) {
    return std::string();
  }
  return name;
}

}  // namespace veltramonic
