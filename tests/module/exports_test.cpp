// The real module, loaded and called through its exported symbols.
#include <gtest/gtest.h>

#include "support/exports.h"
#include "support/module.h"

namespace {

// Asked three times, so a value that only the first call gets right still fails.
TEST(Module, VersionIsTwo) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(support::built_module().version(), 2);
}

TEST(Module, ExportsEveryNameOfItsVersionScript) {
  for (const char* name : support::legacy_exports) {
    EXPECT_TRUE(support::module_has_symbol(support::module_path, name)) << name;
  }
}

TEST(Module, ExportsNothingInternal) {
  // Names of the module's own helpers and one C++-mangled name: none of them may be visible
  // through the loaded module.
  for (const char* name : {"decode_path", "make_dirs", "list_open", "_ZN9blobdepot9file_loadEPKNS_8PARAMDSCEPNS_12BLOBCALLBACKE"}) {
    EXPECT_FALSE(support::module_has_symbol(support::module_path, name)) << name;
  }
}

}  // namespace
