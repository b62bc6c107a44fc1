// Creating a directory and each missing level above it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "files/files.h"
#include "platform/fault.h"
#include "support/files.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using blobdepot::platform::fault_arm;
using blobdepot::platform::fault_calls;
using blobdepot::platform::fault_op;
using blobdepot::platform::fault_reset;
using blobdepot::platform::path_char;
using fake::tree;
using names = std::vector<std::string>;

// make_dirs borrows a writable text: it must give it back unchanged.
int make_dirs(const std::string& s, std::size_t length = std::string::npos) {
  std::basic_string<path_char> text(s.begin(), s.end());
  const auto before = text;
  const int made = blobdepot::make_dirs(text.data(), length == std::string::npos ? text.size() : length);
  EXPECT_EQ(text, before) << s;
  return made;
}

// Each test works in an empty working directory, with relative paths.
using MakeDirs = fake::scratch_test;

struct chain_case {
  const char* name;
  names before;
  std::string path;
  int error;  // 0: made, or standing already
  names after;
  // Each level is tried once on the way up and once more on the way down.
  unsigned attempts;
};

void run(const fs::path& root, const chain_case& c) {
  fake::clear(root);
  fake::make_tree(c.before);
  fault_reset();
  EXPECT_EQ(make_dirs(c.path), c.error) << c.name;
  EXPECT_EQ(tree(root), c.after) << c.name;
  EXPECT_EQ(fault_calls(fault_op::make_folder), c.attempts) << c.name;
}

// Windows reports a regular file in the way as a missing level, so the climb
// goes on up to the file itself, whose status then stops it.
#if defined(_WIN32)
constexpr unsigned file_in_chain_attempts = 3;
#else
constexpr unsigned file_in_chain_attempts = 1;
#endif

TEST_F(MakeDirs, CreatesMissingLevelsFromTheTop) {
  const chain_case cases[] = {
      {"existing directory", {"x/"}, "x", 0, {"x/"}, 1},
      {"nothing existing", {}, "x/y/z", 0, {"x/", "x/y/", "x/y/z/"}, 5},
      {"top level existing", {"x/"}, "x/y/z", 0, {"x/", "x/y/", "x/y/z/"}, 3},
      {"doubled separator", {}, "x//y", 0, {"x/", "x/y/"}, 3},
      // The last attempt, at x/y/, finds the directory the climb just made:
      // as good as made.
      {"ending in a separator", {}, "x/y/", 0, {"x/", "x/y/"}, 5},
      {"empty path", {}, "", ENOENT, {}, 1},
      {"regular file at the path", {"f"}, "f", ENOTDIR, {"f"}, 1},
      {"regular file in the chain", {"f"}, "f/y/z", ENOTDIR, {"f"}, file_in_chain_attempts},
  };
  for (const auto& c : cases) run(dir.path, c);
}

TEST_F(MakeDirs, BackslashIsPartOfAName) {
  if (blobdepot::platform::backslash_separates) GTEST_SKIP() << "'\\' separates levels here";
  const chain_case cases[] = {
      {"one name", {}, "a\\b", 0, {"a\\b/"}, 1},
      {"backslash before a slash", {}, "a\\b/c", 0, {"a\\b/", "a\\b/c/"}, 3},
      {"backslashes after a slash", {}, "a/b\\c\\d", 0, {"a/", "a/b\\c\\d/"}, 3},
  };
  for (const auto& c : cases) run(dir.path, c);
}

TEST_F(MakeDirs, FollowsWhatEachAttemptReports) {
  struct fault_case {
    chain_case c;
    fault_op op;
    unsigned nth;
    int error;
  };
  const fault_case cases[] = {
      // Another call made x/y between our two attempts: the second finds it
      // standing, which is as good as made.
      {{"made meanwhile by another call", {"x/y/"}, "x/y", 0, {"x/", "x/y/"}, 3},
       fault_op::make_folder, 1, ENOENT},
      // What another call put there meanwhile is a file: no directory.
      {{"made meanwhile as a file", {"x/", "x/y"}, "x/y", ENOTDIR, {"x/", "x/y"}, 3},
       fault_op::make_folder, 1, ENOENT},
      {{"error other than a missing level", {}, "x/y/z", EACCES, {}, 1},
       fault_op::make_folder, 1, EACCES},
      // x is made, x/y then fails: x stays.
      {{"lower level failing", {}, "x/y/z", EACCES, {"x/"}, 4},
       fault_op::make_folder, 4, EACCES},
      {{"existing name whose status cannot be read", {"x/"}, "x", EIO, {"x/"}, 1},
       fault_op::status, 1, EIO},
  };
  for (const auto& f : cases) {
    fake::clear(dir.path);
    fake::make_tree(f.c.before);
    fault_reset();
    fault_arm(f.op, f.nth, f.error);
    EXPECT_EQ(make_dirs(f.c.path), f.c.error) << f.c.name;
    EXPECT_EQ(tree(dir.path), f.c.after) << f.c.name;
    EXPECT_EQ(fault_calls(fault_op::make_folder), f.c.attempts) << f.c.name;
  }
}

TEST_F(MakeDirs, LinksCountAsWhatTheyName) {
#if defined(_WIN32)
  GTEST_SKIP() << "links need a privilege here";
#endif
  fs::create_directory("target");
  fs::create_directory_symlink("target", "to_dir");
  fs::create_directory_symlink("missing", "dangling");
  EXPECT_EQ(make_dirs("to_dir"), 0);
  EXPECT_EQ(make_dirs("to_dir/y"), 0);
  EXPECT_TRUE(fs::is_directory("target/y"));
  // The name is taken, and by nothing that is a directory.
  EXPECT_EQ(make_dirs("dangling"), ENOENT);
  EXPECT_FALSE(fs::exists("missing"));
}

TEST_F(MakeDirs, StopsAtTheGivenLength) {
  // The caller's text runs on past the directory: only the first units count.
  EXPECT_EQ(make_dirs("x/y/name.bin", 3), 0);
  EXPECT_EQ(tree(dir.path), (names{"x/", "x/y/"}));
}

TEST_F(MakeDirs, ClimbsThousandsOfLevels) {
#if defined(_WIN32)
  GTEST_SKIP() << "paths end at 260 units here";
#endif
  for (const int levels : {300, 2000}) {
    fake::clear(dir.path);
    std::string path = "d";
    for (int i = 1; i < levels; ++i) path += "/d";
    fault_reset();
    EXPECT_EQ(make_dirs(path), 0) << levels;
    EXPECT_TRUE(fs::is_directory(path)) << levels;
    EXPECT_EQ(fault_calls(fault_op::make_folder), 2u * levels - 1) << levels;
  }
}

TEST_F(MakeDirs, PathBeyondTheSystemLimitFailsAtOnce) {
#if defined(_WIN32)
  GTEST_SKIP() << "an overlong path is a missing level here, and the climb goes on";
#endif
  std::string pairs;
  for (int i = 0; i < 15000; ++i) pairs += "a/";
  EXPECT_EQ(make_dirs(pairs), ENAMETOOLONG);
  EXPECT_EQ(tree(dir.path), names{});
  EXPECT_EQ(fault_calls(fault_op::make_folder), 1u);
}

}  // namespace
