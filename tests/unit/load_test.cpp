// Loading a file into a result blob.
#include <gtest/gtest.h>

#include "fake_server.h"
#include "files/files.h"
#include "platform/fault.h"

namespace {

using fake::result_blob;
using fake::scratch_dir;
using fake::text_arg;

TEST(Load, DeliversFileInBlocksOf4096) {
  scratch_dir dir;
  struct size_case {
    std::size_t size;
    std::vector<std::size_t> blocks;
  };
  const size_case cases[] = {
      {0, {}}, {1, {1}}, {4096, {4096}}, {4097, {4096, 1}}, {10000, {4096, 4096, 1808}}};
  for (const auto& c : cases) {
    std::string content(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i * 7 + 3);
    const std::string name = dir / ("f" + std::to_string(c.size));
    fake::write_file(name, content);
    auto path = text_arg::varying(name);
    result_blob blob;
    blobdepot::file_load(path.get(), blob.get());
    ASSERT_FALSE(blob.is_null()) << c.size;  // an empty file is an empty blob
    std::vector<std::size_t> blocks;
    for (const auto& s : blob.segments) blocks.push_back(s.size());
    EXPECT_EQ(blocks, c.blocks) << c.size;
    EXPECT_EQ(blob.content(), content) << c.size;
  }
}

}  // namespace
