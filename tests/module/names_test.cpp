// What a path argument names, through the built module: the argument's own
// bytes (never a lossy decoding of them), tried once; and why a folder
// chain could not be made.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support/fake_server.h"
#include "support/files.h"
#include "support/module.h"

namespace {

#if !defined(_WIN32)
namespace fs = std::filesystem;
using fake::input_blob;
using fake::result_blob;
using fake::scratch_dir;
using fake::text_arg;

const support::module_exports& m() { return support::built_module(); }

std::string load(const std::string& path, bool* null = nullptr) {
  auto arg = text_arg::varying(path);
  result_blob blob;
  m().file_load(arg.get(), blob.get());
  if (null != nullptr) *null = blob.is_null();
  return blob.content();
}

int remove(const std::string& path) {
  auto arg = text_arg::varying(path);
  return m().file_remove(arg.get());
}

int store(const std::string& path, const std::string& content) {
  auto arg = text_arg::varying(path);
  input_blob blob({content});
  return m().file_store(blob.get(), arg.get());
}

std::string listing(const std::string& path) {
  auto arg = text_arg::varying(path);
  result_blob blob;
  m().file_list(arg.get(), blob.get());
  return blob.content();
}

// "café" in Latin-1, and the name its lossy decoding would give.
const std::string latin1 = "caf\xE9";
const std::string replaced = "caf\xEF\xBF\xBD";

TEST(ModuleNames, BytesThatAreNotUtf8NameTheirFileAndNoOther) {
  scratch_dir dir;
  fake::write_file(dir / (latin1 + ".txt"), "latin");
  fake::write_file(dir / (replaced + ".txt"), "bystander");
  fs::create_directory(dir.path / latin1);
  fs::create_directory(dir.path / replaced);
  fake::write_file(dir / (latin1 + "/inner"), "x");
  fake::write_file(dir / (replaced + "/other"), "x");

  EXPECT_EQ(load(dir / (latin1 + ".txt")), "latin");
  const std::string lines = listing(dir / latin1);
  EXPECT_NE(lines.find("\tinner\n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("other"), std::string::npos) << lines;

  EXPECT_EQ(remove(dir / (latin1 + ".txt")), 0);
  EXPECT_FALSE(fs::exists(dir / (latin1 + ".txt")));
  EXPECT_EQ(fake::read_file(dir / (replaced + ".txt")), "bystander");
  // Gone: the bystander is not taken in its place.
  EXPECT_EQ(remove(dir / (latin1 + ".txt")), -1);
  bool null = false;
  load(dir / (latin1 + ".txt"), &null);
  EXPECT_TRUE(null);
  EXPECT_EQ(fake::read_file(dir / (replaced + ".txt")), "bystander");

  // A store makes the folders and the file under the same bytes.
  EXPECT_EQ(store(dir / ("new" + latin1 + "/f" + latin1), "stored"), 0);
  EXPECT_EQ(fake::read_file(dir / ("new" + latin1 + "/f" + latin1)), "stored");
  EXPECT_FALSE(fs::exists(dir / ("new" + replaced)));
}

// A load and a remove of a name that does not exist each make one attempt:
// the count of system calls is taken by tests/module/syscalls.sh, which runs
// this case under strace.
TEST(ModuleNames, FailedCallsMakeOneAttempt) {
  scratch_dir dir;
  bool null = false;
  load(dir / "blobdepot-missing-load", &null);
  EXPECT_TRUE(null);
  EXPECT_EQ(remove(dir / "blobdepot-missing-remove"), -1);
  EXPECT_EQ(remove(dir / ("blobdepot-missing-" + latin1)), -1);
}

// A load asks for the file's status once: the size that bounds it is the
// one the open's own check of the kind saw (counted by syscalls.sh), for a
// file of one block and for one of several.
TEST(ModuleNames, ALoadAsksForTheStatusOnce) {
  scratch_dir dir;
  const std::string small(100, 's');
  const std::string large(3 << 20, 'l');
  fake::write_file(dir / "blobdepot-present-small", small);
  fake::write_file(dir / "blobdepot-present-large", large);
  EXPECT_TRUE(load(dir / "blobdepot-present-small") == small);
  EXPECT_TRUE(load(dir / "blobdepot-present-large") == large);
}

// A level of the chain that cannot be made is reported by its own error
// (here EACCES: the folder above may not be written), not by the ENOENT of
// the open that follows; a store failing for another reason is unchanged.
TEST(ModuleNames, AChainThatCannotBeMadeSaysWhy) {
  scratch_dir dir;
  fs::create_directory(dir.path / "locked");
  ::chmod((dir / "locked").c_str(), 0555);
  fake::write_file(dir / "file", "x");
  const std::string below_locked = dir / "locked/new/deeper/f.txt";
  // Root may write anywhere: the store runs as another user in a child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(250);
    ::_exit(store(below_locked, "x") & 0xFF);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EACCES);
  EXPECT_FALSE(fs::exists(dir / "locked/new"));
  ::chmod((dir / "locked").c_str(), 0755);

  // A file standing where a level should be: the open's own answer, as before.
  EXPECT_EQ(store(dir / "file/below/f.txt", "x"), ENOTDIR);
  // The folder exists but the name is a folder: EISDIR, as before.
  EXPECT_EQ(store(dir / "locked/", "x"), EISDIR);
}
#endif

}  // namespace
