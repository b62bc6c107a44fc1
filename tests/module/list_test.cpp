// Listing through the built module's export, as the server calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/files.h"
#include "support/module.h"
#include "support/utf8.h"

namespace {

namespace fs = std::filesystem;
using fake::input_blob;
using fake::result_blob;
using fake::scratch_dir;
using fake::text_arg;
using support::utf8;

// Set as the modification time of a.txt and d, and expected back as the digits of their lines'
// third field.
constexpr std::int64_t file_time = 1700000000;  // 2023-11-14 22:13:20 UTC

// Copies and sorts the segments so the checks need no listing order: the test below gets the d
// line first, then '.profile' (size 0) before 'a.txt' (size 10), since '0' sorts before '1'.
std::vector<std::string> sorted_lines(const result_blob& blob) {
  std::vector<std::string> lines = blob.segments;
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Every entry, whatever the lengths of the folder's path and of the names:
// a 70-byte name in a 201-byte folder, and folders of 256 bytes and more.
TEST(ModuleList, EveryEntryWhateverTheLengths) {
#if defined(_WIN32)
  const std::size_t lengths[] = {201};  // longer folders: the Windows suite's own cases
#else
  const std::size_t lengths[] = {201, 256, 300, 2000};
#endif
  for (const std::size_t length : lengths) {
    // A fresh scratch directory for each length keeps earlier entries out of the count checked
    // below.
    scratch_dir dir;
    const std::string folder = fake::nested_dir(dir.path, length);
    std::vector<std::string> names = {"a", std::string(70, 'n'), std::string(255, 'z')};
    for (const std::string& name : names) fake::write_file(folder + "/" + name, "x");
    auto arg = text_arg::varying(folder);
    result_blob blob;
    support::built_module().file_list(arg.get(), blob.get());
    ASSERT_FALSE(blob.is_null()) << length;
    // One segment per entry: three names give three segments, with no line for the folder itself
    // or its parent.
    ASSERT_EQ(blob.segments.size(), names.size()) << length;
    for (const std::string& name : names) {
      // The leading tab and the trailing newline make each search match a whole name, so 'a'
      // cannot be found inside another entry.
      EXPECT_NE(blob.content().find("\t" + name + "\n"), std::string::npos) << length << " " << name.size();
    }
  }
}

TEST(ModuleList, OneLinePerEntryEachItsOwnSegment) {
  scratch_dir dir;
  std::ofstream(dir.path / "a.txt", std::ios::binary) << "0123456789";
  fake::set_mtime(dir.path / "a.txt", file_time);
  std::ofstream(dir.path / ".profile", std::ios::binary).close();
  fake::set_mtime(dir.path / ".profile", 2208988800);  // 2040-01-01 00:00:00 UTC
  fs::create_directory(dir.path / "d");
  fake::set_mtime(dir.path / "d", file_time);

  // The trailing slash must not change the listed names.
  auto arg = text_arg::varying(utf8(dir.path) + "/");
  result_blob blob;
  support::built_module().file_list(arg.get(), blob.get());
  ASSERT_FALSE(blob.is_null());
  const auto lines = sorted_lines(blob);
  ASSERT_EQ(lines.size(), 3u);
  // A directory's size is whatever its status gives.
  const std::size_t size_end = lines[0].find('\t', 2);
  // Only the kind, time and name are fixed; the size field, from after "d\t" to the next tab, is
  // spliced in as found.
  EXPECT_EQ(lines[0], "d\t" + lines[0].substr(2, size_end - 2) + "\t1700000000\td\n");
  // The time is printed as a signed 32-bit value: 2208988800 − 4294967296 = −2085978496.
  EXPECT_EQ(lines[1], "f\t0\t-2085978496\t.profile\n");
  EXPECT_EQ(lines[2], "f\t10\t1700000000\ta.txt\n");
}

TEST(ModuleList, NullEmptyOrUnopenable) {
  scratch_dir dir;
  std::ofstream(dir.path / "file", std::ios::binary) << "x";

  // No usable path: NULL.
  text_arg unusable[] = {text_arg::null_text(utf8(dir.path)), text_arg::varying("")};
  for (auto& arg : unusable) {
    result_blob blob;
    support::built_module().file_list(arg.get(), blob.get());
    EXPECT_TRUE(blob.is_null());
    // The blob's callback was never called, not even with an empty segment.
    EXPECT_EQ(blob.calls, 0);
  }
  // A null argument and a null blob together must return without touching either.
  support::built_module().file_list(nullptr, nullptr);

  // A directory that cannot be opened: an empty blob.
  for (const std::string& path : {dir / "missing", dir / "file"}) {
    auto arg = text_arg::varying(path);
    result_blob blob;
    support::built_module().file_list(arg.get(), blob.get());
    // Unlike the NULL cases above, a missing folder and a regular file both leave the handle set:
    // an empty, non-NULL result.
    EXPECT_FALSE(blob.is_null()) << path;
    EXPECT_EQ(blob.calls, 0) << path;
  }

  // No handle to fill: nothing at all.
  auto arg = text_arg::varying(utf8(dir.path));
  result_blob blob;
  // With the handle already cleared, the call must write nothing.
  blob.clear_handle();
  support::built_module().file_list(arg.get(), blob.get());
  EXPECT_EQ(blob.calls, 0);
  support::built_module().file_list(arg.get(), nullptr);
}

TEST(ModuleList, StoreListLoadRemove) {
  scratch_dir dir;
  const std::string folder = utf8(dir.path / "new" / "folder");
  const std::string file = folder + "/note.txt";
  auto file_arg = text_arg::varying(file);
  auto folder_arg = text_arg::varying(folder);

  // Two segments of 7 and 5 bytes, so the listed size must be 12.
  input_blob content({"hello, ", "world"});
  // Neither new nor folder exists yet: a 0 result means the store made them.
  ASSERT_EQ(support::built_module().file_store(content.get(), file_arg.get()), 0);

  result_blob listed;
  support::built_module().file_list(folder_arg.get(), listed.get());
  ASSERT_EQ(listed.segments.size(), 1u);
  const std::string& l = listed.segments[0];
  EXPECT_EQ(l.substr(0, 5), "f\t12\t");
  EXPECT_EQ(l.substr(l.rfind('\t')), "\tnote.txt\n");

  result_blob loaded;
  support::built_module().file_load(file_arg.get(), loaded.get());
  EXPECT_EQ(loaded.content(), "hello, world");

  EXPECT_EQ(support::built_module().file_remove(file_arg.get()), 0);
  result_blob after;
  support::built_module().file_list(folder_arg.get(), after.get());
  EXPECT_FALSE(after.is_null());
  // The folder outlives its only file, so its listing is empty but not NULL.
  EXPECT_EQ(after.calls, 0);
}

}  // namespace
