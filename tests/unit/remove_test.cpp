// Deleting a file: by the Unicode path, else by the argument's own bytes;
// never a directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "host/frame.h"
#include "platform/fault.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/fixture.h"

namespace {

namespace fs = std::filesystem;
using blobdepot::platform::fault_arm;
using blobdepot::platform::fault_calls;
using blobdepot::platform::fault_op;
using blobdepot::platform::fault_reset;
using fake::text_arg;
using fake::tree;
using names = std::vector<std::string>;

// Fixture whose tests run in a scratch folder, dir.path, and compare its whole tree before and
// after each remove.
class Remove : public fake::scratch_test {
 protected:
  // Always passes the path as a varying-length text argument; tests that need another argument
  // form call file_remove themselves.
  static int remove(const std::string& path) {
    auto arg = text_arg::varying(path);
    return blobdepot::file_remove(arg.get());
  }
};

TEST_F(Remove, DeletesAFileOnce) {
  struct text_case {
    const char* name;
    text_arg (*make)(const std::string&);
  };
  // Every form of text argument must give the same results: deleted once, then -1 on the second
  // call.
  const text_case cases[] = {
      {"varying", [](const std::string& s) { return text_arg::varying(s); }},
      {"zero-terminated", [](const std::string& s) { return text_arg::cstring(s); }},
      {"fixed", [](const std::string& s) { return text_arg::fixed(s); }},
  };
  for (const auto& c : cases) {
    // Each case builds its tree first, so that gone.bin is back after the previous case deleted
    // it.
    fake::make_tree({"sub/", "sub/gone.bin", "sub/other.bin"});
    auto arg = c.make("sub/gone.bin");
    EXPECT_EQ(blobdepot::file_remove(arg.get()), 0) << c.name;
    EXPECT_EQ(tree(dir.path), (names{"sub/", "sub/other.bin"})) << c.name;
    // The second call on the same argument finds nothing, returns -1 and leaves the sibling file
    // alone.
    EXPECT_EQ(blobdepot::file_remove(arg.get()), -1) << c.name;
    EXPECT_EQ(tree(dir.path), (names{"sub/", "sub/other.bin"})) << c.name;
  }
}

TEST_F(Remove, NeverDeletesADirectory) {
  fake::make_tree({"empty/", "full/", "full/kept.bin"});
  // Empty and non-empty directories, each with and without a trailing separator.
  for (const char* path : {"empty", "full", "empty/", "full/"}) {
    // Reset per path, so that the count of one remove call belongs to this path alone.
    fault_reset();
    EXPECT_EQ(remove(path), -1) << path;
    // One attempt, which did not take the directory.
    EXPECT_EQ(fault_calls(fault_op::remove), 1u) << path;
  }
  EXPECT_EQ(tree(dir.path), (names{"empty/", "full/", "full/kept.bin"}));
}

// The argument's bytes are the name: a name that is not UTF-8 is removed
// in one attempt, and the file named by its lossy decoding is left alone.
TEST_F(Remove, NameThatIsNotUtf8GoesByItsBytes) {
#if defined(_WIN32)
  GTEST_SKIP() << "the bytes are read in a code page here: win32_test.cpp";
#endif
  const std::string latin1 = "caf\xE9.txt";
  // Both names exist, so removing the file by its decoded spelling instead of its bytes would
  // leave the wrong file in the tree.
  const std::string replaced = "caf\xEF\xBF\xBD.txt";
  fake::make_tree({latin1, replaced});
  EXPECT_EQ(remove(latin1), 0);
  EXPECT_EQ(tree(dir.path), names{replaced});
  EXPECT_EQ(fault_calls(fault_op::remove), 1u);
  // The counter is cleared so that the second check counts only the second, failing call.
  fault_reset();
  EXPECT_EQ(remove(latin1), -1);
  EXPECT_EQ(tree(dir.path), names{replaced});
  EXPECT_EQ(fault_calls(fault_op::remove), 1u);
}

// One attempt whatever stopped it: there is no other spelling to try.
TEST_F(Remove, AFailedRemoveIsNotRepeated) {
  fake::make_tree({"a.bin"});
  for (const int error : {EACCES, ENOENT, EBUSY}) {
    fault_reset();
    // Makes the first remove call fail with this error number, so a retry would show as a second
    // call.
    fault_arm(fault_op::remove, 1, error);
    EXPECT_EQ(remove("a.bin"), -1) << error;
    EXPECT_EQ(fault_calls(fault_op::remove), 1u) << error;
    EXPECT_EQ(tree(dir.path), names{"a.bin"}) << error;
  }
}

TEST_F(Remove, UnusableArgumentsTouchNothing) {
  fake::make_tree({"kept.bin"});
  // No unusable argument, nor a null one, may reach the remove call: its count stays zero.
  for (auto& c : fake::unusable_args("kept.bin")) {
    EXPECT_EQ(blobdepot::file_remove(c.arg.get()), -1) << c.name;
  }
  EXPECT_EQ(blobdepot::file_remove(nullptr), -1);
  EXPECT_EQ(fault_calls(fault_op::remove), 0u);
  EXPECT_EQ(tree(dir.path), names{"kept.bin"});
}

TEST_F(Remove, NoMemoryForThePathDeletesNothing) {
  unsigned allocations;
  fake::make_tree({"a.bin"});
  // An unfaulted run first counts how many allocations a successful remove makes.
  ASSERT_EQ(remove("a.bin"), 0);
  allocations = fault_calls(fault_op::alloc);
  ASSERT_GT(allocations, 0u);
  // Fails each of those allocations in turn; with a count of 2, the first pass fails allocation 1
  // and the second fails allocation 2.
  for (unsigned n = 1; n <= allocations; ++n) {
    fake::make_tree({"a.bin"});
    fault_reset();
    fault_arm(fault_op::alloc, n, ENOMEM);
    EXPECT_EQ(remove("a.bin"), -1) << n;
    EXPECT_EQ(tree(dir.path), names{"a.bin"}) << n;
  }
}

}  // namespace
