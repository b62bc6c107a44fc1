// Loading a file into a result blob.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "host/frame.h"
#include "platform/fault.h"
#include "support/fake_server.h"
#include "support/files.h"

namespace {

using blobdepot::platform::fault_op;
using fake::result_blob;
using fake::scratch_dir;
using fake::text_arg;
namespace plat = blobdepot::platform;

class Load : public testing::Test {
 protected:
  void SetUp() override { plat::fault_reset(); }
  void TearDown() override { plat::fault_reset(); }
  scratch_dir dir;
};

std::string pattern(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
  return content;
}

TEST_F(Load, DeliversFileInBlocksOf4096) {
  struct size_case {
    std::size_t size;
    std::vector<std::size_t> blocks;
  };
  const size_case cases[] = {
      {0, {}}, {1, {1}}, {4096, {4096}}, {4097, {4096, 1}}, {10000, {4096, 4096, 1808}}};
  for (const auto& c : cases) {
    const std::string content = pattern(c.size);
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

TEST_F(Load, UnusablePathGivesNullWithoutTouchingFiles) {
  auto empty_varying = text_arg::varying("");
  auto empty_cstring = text_arg::cstring("");
  auto null_text = text_arg::null_text(dir / "x");
  auto integer = text_arg::integer(7);
  for (blobdepot::PARAMDSC* d :
       {static_cast<blobdepot::PARAMDSC*>(nullptr), empty_varying.get(), empty_cstring.get(),
        null_text.get(), integer.get()}) {
    result_blob blob;
    blobdepot::file_load(d, blob.get());
    EXPECT_TRUE(blob.is_null());
    EXPECT_EQ(blob.calls, 0);
  }
  // Without a result record there is nothing to clear.
  blobdepot::file_load(empty_varying.get(), nullptr);
  EXPECT_EQ(plat::fault_calls(fault_op::open), 0u);
}

TEST_F(Load, NoResultHandleOpensNothing) {
  fake::write_file(dir / "a", "abc");
  auto path = text_arg::varying(dir / "a");
  result_blob blob;
  blob.clear_handle();
  blobdepot::file_load(path.get(), blob.get());
  EXPECT_EQ(blob.calls, 0);
  EXPECT_TRUE(blob.is_null());
  blobdepot::file_load(path.get(), nullptr);
  EXPECT_EQ(plat::fault_calls(fault_op::open), 0u);
}

TEST_F(Load, UnopenableFilesGiveNull) {
  std::filesystem::create_directory(dir / "sub");
  for (const std::string& name : {dir / "missing", dir / "sub", dir / "sub/"}) {
    auto path = text_arg::varying(name);
    result_blob blob;
    blobdepot::file_load(path.get(), blob.get());
    EXPECT_TRUE(blob.is_null()) << name;
    EXPECT_EQ(blob.calls, 0) << name;
  }
}

TEST_F(Load, TextTypesNameTheSameFile) {
  fake::write_file(dir / "plain.txt", "plain");
  fake::write_file(dir / "padded.txt  ", "padded");  // trailing spaces belong to the name
  const std::string plain = dir / "plain.txt";
  text_arg args[] = {text_arg::fixed(plain), text_arg::cstring(plain), text_arg::varying(plain),
                     text_arg::fixed(dir / "padded.txt", (dir / "padded.txt").size() + 2)};
  const char* expected[] = {"plain", "plain", "plain", "padded"};
  for (int i = 0; i < 4; ++i) {
    result_blob blob;
    blobdepot::file_load(args[i].get(), blob.get());
    ASSERT_FALSE(blob.is_null()) << i;
    EXPECT_EQ(blob.content(), expected[i]) << i;
  }
}

#ifndef _WIN32
TEST_F(Load, NameThatIsNotUtf8OpensThroughRawBytes) {
  const std::string latin1 = dir / "caf\xE9.txt";
  fake::write_file(latin1, "latin");
  auto path = text_arg::varying(latin1);
  result_blob blob;
  blobdepot::file_load(path.get(), blob.get());
  ASSERT_FALSE(blob.is_null());
  EXPECT_EQ(blob.content(), "latin");
  EXPECT_EQ(plat::fault_calls(fault_op::open), 2u);  // Unicode path first, then raw
}

TEST_F(Load, BackslashIsAnOrdinaryCharacter) {
  fake::write_file(dir / "a\\b", "one name");
  auto path = text_arg::varying(dir / "a\\b");
  result_blob blob;
  blobdepot::file_load(path.get(), blob.get());
  EXPECT_EQ(blob.content(), "one name");
}

TEST_F(Load, ReadErrorGivesNullNotAShortBlob) {
  // Offset 0 of a process's memory is never mapped: the first read fails.
  auto path = text_arg::cstring("/proc/self/mem");
  result_blob blob;
  blobdepot::file_load(path.get(), blob.get());
  EXPECT_TRUE(blob.is_null());
}
#endif

TEST_F(Load, FaultsEndInNullAndReleaseEverything) {
  const std::string content = pattern(3 * 4096 + 5);
  fake::write_file(dir / "f", content);
  auto path = text_arg::varying(dir / "f");
  struct fault_case {
    fault_op op;
    unsigned nth;
    bool null;  // false: the raw path was tried after the failed open and worked
  };
  // Allocations: 1 the byte copy, 2 the Unicode path, 3 the first open's
  // stream, 4 the raw byte copy, 5 the raw open's stream, 6 the transfer
  // buffer (after a first open that worked: 4 is the transfer buffer).
  const fault_case cases[] = {{fault_op::alloc, 1, true}, {fault_op::alloc, 2, true},
                              {fault_op::alloc, 3, false}, {fault_op::alloc, 4, true},
                              {fault_op::read, 1, true},   {fault_op::read, 3, true},
                              {fault_op::open, 1, false}};
  for (const auto& c : cases) {
    plat::fault_reset();
    plat::fault_arm(c.op, c.nth, c.op == fault_op::alloc ? ENOMEM : EIO);
    result_blob blob;
    blobdepot::file_load(path.get(), blob.get());
    EXPECT_EQ(blob.is_null(), c.null) << int(c.op) << "/" << c.nth;
    if (!c.null) {
      EXPECT_EQ(blob.content(), content);
    }
  }
}

}  // namespace
