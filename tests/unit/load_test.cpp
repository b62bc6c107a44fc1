// Loading a file into a result blob.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "host/frame.h"
#include "platform/fault.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/fixture.h"

namespace {

using blobdepot::platform::fault_op;
using fake::result_blob;
using fake::text_arg;
namespace plat = blobdepot::platform;

using Load = fake::scratch_test;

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
  // Several of the load's reads, the last one short.
  const std::string content = pattern(3 * 1024 * 1024 + 5);
  fake::write_file(dir / "f", content);
  auto path = text_arg::varying(dir / "f");
  struct fault_case {
    fault_op op;
    int error;
    bool null;  // false: the raw path was tried after the failed open and worked
  };
  // Every allocation (the argument's copies, the transfer buffer) and every
  // read, in turn.
  const fault_case cases[] = {{fault_op::alloc, ENOMEM, true}, {fault_op::read, EIO, true},
                              {fault_op::open, EIO, false}};
  for (const auto& c : cases) {
    for (unsigned n = 1;; ++n) {
      const std::size_t held = fake::open_descriptors();
      plat::fault_reset();
      plat::fault_arm(c.op, n, c.error);
      result_blob blob;
      blobdepot::file_load(path.get(), blob.get());
      const bool hit = plat::fault_calls(c.op) >= n;
      plat::fault_reset();
      EXPECT_EQ(fake::open_descriptors(), held) << int(c.op) << "/" << n;
      if (!hit) {
        EXPECT_GT(n, 1u) << int(c.op);  // the fault was met at least once
        EXPECT_FALSE(blob.is_null()) << int(c.op);
        break;
      }
      EXPECT_EQ(blob.is_null(), c.null) << int(c.op) << "/" << n;
      if (!c.null) {
        EXPECT_TRUE(blob.content() == content) << int(c.op) << "/" << n;  // not printed: 768 KiB
      }
    }
  }
  // The reads were several.
  plat::fault_reset();
  result_blob blob;
  blobdepot::file_load(path.get(), blob.get());
  EXPECT_GE(plat::fault_calls(fault_op::read), 3u);
  EXPECT_TRUE(blob.content() == content);
}

}  // namespace
