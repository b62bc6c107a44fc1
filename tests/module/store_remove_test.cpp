// Storing and removing through the built module's exports, as the server
// calls them.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/files.h"
#include "support/module.h"

namespace {

namespace fs = std::filesystem;
using fake::input_blob;
using fake::result_blob;
using fake::text_arg;

// Wraps the path as a varying text argument and returns the module's store result number, 0 on
// success.
int store(input_blob& blob, const std::string& path) {
  auto arg = text_arg::varying(path);
  return support::built_module().file_store(blob.get(), arg.get());
}

int remove(const std::string& path) {
  auto arg = text_arg::varying(path);
  return support::built_module().file_remove(arg.get());
}

TEST(ModuleStore, RoundTripOfSeveralMiBByteForByte) {
  fake::scratch_dir dir;
  // 5 MiB and an odd tail, every byte value, in the server's 32 KiB pieces.
  std::string content(5 * 1024 * 1024 + 12345, '\0');
  // A fixed seed gives the same content each run; taking bits from 16 upward after each step
  // avoids the short cycles of the generator's lowest bits.
  unsigned x = 12345;
  for (char& c : content) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  std::vector<std::string> segments;
  // 5,242,880 + 12,345 bytes split this way give 160 full pieces and a last one of 12,345 bytes.
  for (std::size_t at = 0; at < content.size(); at += 32768) segments.push_back(content.substr(at, 32768));

  // Neither a nor b exists yet, so the store must make the folder chain.
  const std::string path = dir / "a/b/round.bin";
  input_blob in(segments);
  ASSERT_EQ(store(in, path), 0);
  EXPECT_EQ(fs::file_size(path), content.size());

  auto arg = text_arg::varying(path);
  result_blob out;
  support::built_module().file_load(arg.get(), out.get());
  ASSERT_FALSE(out.is_null());
  EXPECT_TRUE(out.content() == content);  // not printed: megabytes

  EXPECT_EQ(remove(path), 0);
  EXPECT_FALSE(fs::exists(path));
}

TEST(ModuleStore, ResultNumbers) {
  fake::scratch_dir dir;
  fake::write_file(dir / "file", "keep");

  input_blob empty({""}, 0);  // cast('' as blob)
  EXPECT_EQ(store(empty, dir / "empty.bin"), 0);
  EXPECT_TRUE(fs::is_regular_file(dir / "empty.bin"));
  EXPECT_EQ(fs::file_size(dir / "empty.bin"), 0u);

  struct failure_case {
    const char* name;
    std::string path;
    int result;
  };
  const failure_case cases[] = {
      {"parent is a regular file", dir / "file/x.bin", ENOTDIR},
      {"path naming a directory", dir.path.string(), fake::directory_at_path_error},
      {"full device", "/dev/full", ENOSPC},
  };
  for (const auto& c : cases) {
    // Runs the full-device case only where the system has a /dev/full.
    if (c.result == ENOSPC && !fs::exists(c.path)) continue;
    input_blob in({"some bytes"});
    EXPECT_EQ(store(in, c.path), c.result) << c.name;
  }

  input_blob no_handle({"x"});
  // With no blob handle the store answers -1, and the next check shows it made none of the path's
  // folders first.
  no_handle.cb.blob_handle = nullptr;
  EXPECT_EQ(store(no_handle, dir / "d/x.bin"), -1);
  EXPECT_FALSE(fs::exists(dir / "d"));
}

TEST(ModuleStore, UnusableArgumentsGiveMinusOne) {
  fake::scratch_dir dir;
  fake::working_dir cwd(dir.path);
  // A null text, an integer and an empty string each name no usable path.
  text_arg args[] = {text_arg::null_text("x.bin"), text_arg::integer(7), text_arg::varying("")};
  for (auto& arg : args) {
    input_blob in({"x"});
    EXPECT_EQ(support::built_module().file_store(in.get(), arg.get()), -1);
    // The blob is never read when the argument is refused.
    EXPECT_EQ(in.calls, 0);
    EXPECT_EQ(support::built_module().file_remove(arg.get()), -1);
  }
  input_blob in({"x"});
  EXPECT_EQ(support::built_module().file_store(in.get(), nullptr), -1);
  EXPECT_EQ(support::built_module().file_remove(nullptr), -1);
  // The working folder is the scratch folder, so a relative name that got through would have left
  // a file here.
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(ModuleRemove, FilesOnlyAndOnce) {
  fake::scratch_dir dir;
  fake::write_file(dir / "gone.bin", "x");
  fake::write_file(dir / "caf\xE9.txt", "x");
  fs::create_directory(dir / "sub");
  EXPECT_EQ(remove(dir / "gone.bin"), 0);
  // The second removal finds nothing and answers -1.
  EXPECT_EQ(remove(dir / "gone.bin"), -1);
  // The name's bytes are not valid UTF-8.
  EXPECT_EQ(remove(dir / "caf\xE9.txt"), 0);  // by the argument's own bytes
  // A directory is refused and stays in place.
  EXPECT_EQ(remove(dir / "sub"), -1);
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
  EXPECT_EQ(fake::tree(dir.path), std::vector<std::string>{"sub/"});
}

}  // namespace
