#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/temp_dir.h"

#if defined(__SANITIZE_THREAD__)
// A waiter that catches the std::future_error of a broken promise reads the exception object
// that a worker frees when it drops its reference to the promise's state. The two are ordered
// by the exception's reference count, but libstdc++ keeps that count with atomics inside the
// uninstrumented libstdc++.so, where TSan cannot see them: a known false report.
extern "C" const char* __tsan_default_suppressions() {
  return "race:std::__exception_ptr::exception_ptr::_M_release\n";
}
#endif

namespace {

pid_t mainProcess = 0;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

// Registered before anything logs, so it runs after logging's own exit handler. Children
// forked by death tests inherit it and must leave the folder to the parent.
void removeProcessTempDir() {
  if (getpid() == mainProcess) {
    nftw(veltramonic::testing::processTempDir().c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before any line is logged: every test process logs into a folder of its own.
  setenv("TMPDIR", veltramonic::testing::processTempDir().c_str(), 1);
  mainProcess = getpid();
  std::atexit(removeProcessTempDir);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
