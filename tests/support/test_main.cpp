// The main of every test executable: isolate first, then run GoogleTest.
// A test binary started with ZEBTEST_CHILD=<name> runs that registered child
// routine instead (cross-process tests re-run their own binary).
#include <gtest/gtest.h>

#include "support/child.h"
#include "support/isolation.h"

int main(int argc, char** argv) {
  zebtest::isolateEnvironment();
  if (int rc = zebtest::runChildIfRequested(argc, argv); rc >= 0) return rc;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
