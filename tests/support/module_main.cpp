// The entry of the suites that call the built module: its path may come as
// the first argument.
#include <gtest/gtest.h>

#include "support/module.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) support::module_path = argv[1];
  return RUN_ALL_TESTS();
}
