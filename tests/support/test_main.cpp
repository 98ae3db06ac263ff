#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
  // Before any line is logged: every test process logs into a folder of its own.
  setenv("TMPDIR", veltramonic::testing::processTempDir().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
