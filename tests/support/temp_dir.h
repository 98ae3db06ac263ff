#pragma once

#include <string>

namespace veltramonic::testing {

// A folder made for one test process; the test main points TMPDIR at it before any test runs.
const std::string& processTempDir();

// Makes a fresh, empty folder below the process's temporary folder.
std::string makeTempSubdir(const std::string& stem);

// Whole-file read, for checking what a test wrote.
std::string readFile(const std::string& path);

// What the library has logged so far: the test main points its log at processTempDir().
std::string libraryLog();

}  // namespace veltramonic::testing
