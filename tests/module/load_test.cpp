// file_load through the module's exported symbol.
#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/files.h"
#include "support/module.h"

namespace {

using fake::result_blob;
using fake::text_arg;

TEST(ModuleLoad, ReadsAFileAndFollowsTheResultConventions) {
  fake::scratch_dir dir;
  std::string content(3 * 4096 + 77, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  fake::write_file(dir / "data.bin", content);
  fake::write_file(dir / "empty", "");

  auto path = text_arg::varying(dir / "data.bin");
  result_blob blob;
  support::built_module().file_load(path.get(), blob.get());
  ASSERT_FALSE(blob.is_null());
  EXPECT_EQ(blob.segments.size(), 4u);
  EXPECT_EQ(blob.content(), content);

  auto empty = text_arg::cstring(dir / "empty");
  result_blob empty_blob;
  support::built_module().file_load(empty.get(), empty_blob.get());
  EXPECT_FALSE(empty_blob.is_null());
  EXPECT_EQ(empty_blob.calls, 0);

  auto missing = text_arg::fixed(dir / "missing");
  result_blob missing_blob;
  support::built_module().file_load(missing.get(), missing_blob.get());
  EXPECT_TRUE(missing_blob.is_null());

  result_blob null_blob;
  support::built_module().file_load(nullptr, null_blob.get());
  EXPECT_TRUE(null_blob.is_null());
  EXPECT_EQ(null_blob.calls, 0);
}

}  // namespace
