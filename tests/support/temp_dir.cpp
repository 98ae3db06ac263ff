/*
 * Makes one uniquely named folder per process below TMPDIR, or below /tmp when TMPDIR is unset or
 * empty, and builds fresh subfolders, whole-file reads and the library log's path on it. Any
 * mkdtemp failure becomes a runtime_error.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace veltramonic::testing {

const std::string& processTempDir() {
  // The static is built on the first call only, so every later call gets the same folder,
  // including the call made after the test main points TMPDIR at it.
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vlt-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a temporary folder from " + pattern);
    }
    return pattern;
  }();
  return dir;
}

std::string makeTempSubdir(const std::string& stem) {
  std::string pattern = processTempDir() + "/" + stem + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create " + pattern);
  }
  return pattern;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string libraryLog() {
  return readFile(processTempDir() + "/tarnwell.uwp.log");
}

}  // namespace veltramonic::testing
