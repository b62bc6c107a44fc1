// Opens beneath a root (Linux): the case table for both resolvers, the
// walk chosen where a seccomp filter takes openat2 away, and a folder
// exchanged with a link out while opens go through it; roots opened by
// their names only; climbs back through thousands of levels.
#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files/files.h"
#include "platform/fault.h"
#include "platform/owned.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
namespace p = blobdepot::platform;
using p::beneath_resolver;
using p::open_mode;

enum class action { load, store, folder, parent, status };

struct beneath_case {
  const char* name;
  std::string rest;
  action act;
  int error;              // 0, or what the call answers
  std::string content;    // what a load reads; the kind and size a status gives
};

// What a file beneath the root holds, through the platform's own read.
std::string read_all(p::file* f) {
  std::string s(256, '\0');
  std::size_t got = 0;
  if (p::file_read(f, s.data(), s.size(), got) != 0) return "<read error>";
  s.resize(got);
  return s;
}

// Whether the kernel follows links by fs.protected_symlinks here (taken
// to, where it cannot be read, as the walk takes it).
bool system_protects_links() {
  std::FILE* f = std::fopen("/proc/sys/fs/protected_symlinks", "r");
  if (f == nullptr) return true;
  const int c = std::fgetc(f);
  std::fclose(f);
  return c != '0';
}

// Links of another user can be made only by root (lchown).
bool can_give_links_away() { return ::geteuid() == 0; }
constexpr uid_t someone_else = 65534;

// A link `name` -> `target` owned by `owner`.
void link_of(const fs::path& name, const std::string& target, uid_t owner) {
  fs::create_symlink(target, name);
  if (::lchown(name.c_str(), owner, owner) != 0) std::abort();
}

// A folder of mode `mode` (chmod: no umask) owned by `owner`.
void folder_of(const fs::path& name, mode_t mode, uid_t owner) {
  fs::create_directory(name);
  if (::chmod(name.c_str(), mode) != 0 || ::chown(name.c_str(), owner, owner) != 0) std::abort();
}

// The world of the table: a root with folders and links of every kind, a
// folder outside it, and one whose name the root's name begins.
struct world {
  fake::scratch_dir dir;
  fs::path root = dir.path / "root";
  fs::path outside = dir.path / "outside";
  int held_fd = -1;  // an open file, for /proc/self/fd/N
  int pipe_fds[2] = {-1, -1};  // a pipe, whose /proc/self/fd/N names no path

  world() {
    fs::create_directories(root / "a");
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    fs::create_directories(dir.path / "rootX");
    fake::write_file((root / "file").string(), "IN");
    fake::write_file((root / "a" / "file").string(), "IN-a");
    fake::write_file((outside / "file").string(), "OUT");
    fake::write_file((dir.path / "rootX" / "file").string(), "X");
    fs::create_directory_symlink("a", root / "link_in");
    fs::create_symlink("a/file", root / "link_to_file");
    fs::create_directory_symlink(root / "a", root / "link_in_abs");
    fs::create_directory_symlink("../outside", root / "link_out_rel");
    fs::create_directory_symlink(outside, root / "link_out_abs");
    fs::create_symlink("../outside/new", root / "dangling_out");
    fs::create_directory_symlink("sub/../..", root / "up");
    fs::create_symlink("loop2", root / "loop1");
    fs::create_symlink("loop1", root / "loop2");
    held_fd = ::open((outside / "file").c_str(), O_RDONLY | O_CLOEXEC);
    fs::create_symlink("/proc/self/fd/" + std::to_string(held_fd), root / "fd_link");
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
    // chain0 -> chain1 -> ... -> chain40 -> file: 41 links from chain0,
    // one more than the kernel follows in a lookup.
    for (int i = 0; i < 41; ++i)
      fs::create_symlink(i == 40 ? std::string("file") : "chain" + std::to_string(i + 1), root / ("chain" + std::to_string(i)));
    if (can_give_links_away()) {
      // fs.protected_symlinks: in a sticky, world-writable folder only
      // links of the follower or of the folder's owner are followed.
      const uid_t me = ::geteuid();
      folder_of(root / "sticky", 01777, me);
      link_of(root / "sticky" / "theirs", "../a", someone_else);
      link_of(root / "sticky" / "mine", "../a", me);
      folder_of(root / "sticky_theirs", 01777, someone_else);
      link_of(root / "sticky_theirs" / "theirs", "../a", someone_else);
      folder_of(root / "shared", 0777, me);
      link_of(root / "shared" / "theirs", "../a", someone_else);
    }
  }
  ~world() {
    if (held_fd >= 0) ::close(held_fd);
    for (int fd : pipe_fds)
      if (fd >= 0) ::close(fd);
  }
};

// A path of exactly `length` bytes that names root/a/file.
std::string padded(std::size_t length) {
  std::string path = "a/";
  while (path.size() + 2 + 5 <= length) path += "./";
  while (path.size() + 5 < length) path += "/";
  return path + "/file";
}

// The table; `protected_links`: whether fs.protected_symlinks holds for
// the resolver that runs it.
std::vector<beneath_case> table(const world& w, bool protected_links) {
  const std::string fd = std::to_string(w.held_fd);
  std::vector<beneath_case> rows = {
      {"inside", "file", action::load, 0, "IN"},
      {"inside, a level down", "a/file", action::load, 0, "IN-a"},
      {".. inside", "a/../file", action::load, 0, "IN"},
      {". and .. inside", "sub/.././a/./file", action::load, 0, "IN-a"},
      {"doubled separators", "a//file", action::load, 0, "IN-a"},
      {"link inside", "link_in/file", action::load, 0, "IN-a"},
      {"link inside as the last level", "link_to_file", action::load, 0, "IN-a"},
      {"link inside, then ..", "link_in/../file", action::load, 0, "IN"},
      {".. out", "../outside/file", action::load, EPERM, ""},
      {".. out from a level down", "a/../../outside/file", action::load, EPERM, ""},
      {"absolute path out", (w.outside / "file").string(), action::load, EPERM, ""},
      {"absolute path inside", (w.root / "file").string(), action::load, EPERM, ""},
      {"absolute link, even pointing inside", "link_in_abs/file", action::load, EPERM, ""},
      {"absolute link out", "link_out_abs/file", action::load, EPERM, ""},
      {"relative link out", "link_out_rel/file", action::load, EPERM, ""},
      {"relative link out by .. behind a level", "up/outside/file", action::load, EPERM, ""},
      {"/proc/self/fd/N directly", "/proc/self/fd/" + fd, action::load, EPERM, ""},
      {"/proc/self/fd/N through a link", "fd_link", action::load, EPERM, ""},
      {"a root's name as the prefix of another folder", "../rootX/file", action::load, EPERM, ""},
      {"a loop of links", "loop1", action::load, ELOOP, ""},
      {"a loop of links as a level", "loop1/x", action::load, ELOOP, ""},
      {"store through a loop of links", "loop1", action::store, ELOOP, ""},
      {"status of a loop of links", "loop2", action::status, ELOOP, ""},
      {"forty links in a row", "chain1", action::load, 0, "IN"},
      {"forty-one links in a row", "chain0", action::load, ELOOP, ""},
      {"a path of 4,095 bytes", padded(4095), action::load, 0, "IN-a"},
      {"a path of 4,096 bytes", padded(4096), action::load, ENAMETOOLONG, ""},
      {"a path of 32 KiB", padded(32768), action::load, ENAMETOOLONG, ""},
      {"a store path of 4,096 bytes", padded(4096), action::store, ENAMETOOLONG, ""},
      {"missing", "missing", action::load, ENOENT, ""},
      {"a folder", "a", action::load, EISDIR, ""},
      {"a file as a level", "file/x", action::load, ENOTDIR, ""},
      {"store inside", "new", action::store, 0, ""},
      {"store through a link inside", "link_in/new", action::store, 0, ""},
      {"store through a dangling link out", "dangling_out", action::store, EPERM, ""},
      {"store through a link out", "link_out_rel/new", action::store, EPERM, ""},
      {"store .. out", "../outside/new", action::store, EPERM, ""},
      {"the root as a folder", "", action::folder, 0, ""},
      {"a folder inside", "link_in/", action::folder, 0, ""},
      {"a folder out", "link_out_rel", action::folder, EPERM, ""},
      {"a folder .. out", "a/../..", action::folder, EPERM, ""},
      {"status inside, through a link", "link_to_file", action::status, 0, "f4"},
      {"status of a folder through a link", "link_in", action::status, 0, "d"},
      {"status of a relative link out", "link_out_rel", action::status, EPERM, ""},
      {"status of an absolute link out", "link_out_abs", action::status, EPERM, ""},
      {"status of a dangling link out", "dangling_out", action::status, EPERM, ""},
      {"status of /proc/self/fd/N through a link", "fd_link", action::status, EPERM, ""},
      {"a parent inside", "a/x", action::parent, 0, ""},
      {"the root as a parent", "x", action::parent, 0, ""},
      {"a chain through a link out", "link_out_rel/x/y", action::parent, EPERM, ""},
      {"a parent out", "../x", action::parent, EPERM, ""},
      // A level that names no new entry answers as mkdir(2) by name would.
      {"a closing separator", "a/", action::parent, EEXIST, ""},
      {".. as the last level", "a/..", action::parent, EEXIST, ""},
      {".. out as the last level", "a/../..", action::parent, EPERM, ""},
  };
  if (can_give_links_away()) {
    const int refused = protected_links ? EACCES : 0;
    const std::string read = protected_links ? "" : "IN-a";
    const std::vector<beneath_case> more = {
        {"another's link in a sticky, world-writable folder", "sticky/theirs/file", action::load, refused, read},
        {"another's link there, as the last level", "sticky/theirs", action::status, refused, protected_links ? "" : "d"},
        {"another's link there, for a store", "sticky/theirs/new", action::store, refused, ""},
        {"another's link there, for a listing", "sticky/theirs", action::folder, refused, ""},
        {"one's own link in a sticky, world-writable folder", "sticky/mine/file", action::load, 0, "IN-a"},
        {"the folder owner's link in a sticky, world-writable folder", "sticky_theirs/theirs/file", action::load, 0,
         "IN-a"},
        {"another's link in a world-writable folder that is not sticky", "shared/theirs/file", action::load, 0, "IN-a"},
    };
    rows.insert(rows.end(), more.begin(), more.end());
  }
  return rows;
}

// Runs the table beneath `root_path`; the mismatches, as text.
std::vector<std::string> run_table(const world& w, bool protected_links) {
  std::vector<std::string> faults;
  auto fault = [&](const beneath_case& c, const std::string& what) { faults.push_back(std::string(c.name) + ": " + what); };
  p::unique_folder root;
  p::heap_array<p::path_char> real_name;
  std::size_t real_length = 0;
  if (int error = p::folder_open_root(w.root.c_str(), root.out(), real_name, real_length)) {
    faults.push_back("root: error " + std::to_string(error));
    return faults;
  }
  const auto outside_before = fake::tree(w.outside);
  for (const beneath_case& c : table(w, protected_links)) {
    int error = 0;
    switch (c.act) {
      case action::load:
      case action::store: {
        p::unique_file f;
        error = p::file_open({root.get(), c.rest.c_str()}, c.act == action::load ? open_mode::read : open_mode::write,
                             f.out());
        if (error == 0 && c.act == action::load && read_all(f.get()) != c.content) fault(c, "content");
        if (error == 0 && c.act == action::store && !fs::exists(w.root / "a" / "new") && !fs::exists(w.root / "new"))
          fault(c, "nothing made inside");
        break;
      }
      case action::folder: {
        p::enumeration* e = nullptr;
        p::enum_entry first{};
        error = p::enum_start({root.get(), c.rest.c_str()}, e, first);
        p::enum_stop(e);
        break;
      }
      case action::status: {
        p::file_status st{};
        error = p::query_status({root.get(), c.rest.c_str()}, st);
        std::string got(1, static_cast<char>(st.kind));
        if (st.kind == p::file_kind::regular) got += std::to_string(st.size);
        if (error == 0 && got != c.content) fault(c, "status " + got);
        break;
      }
      case action::parent: {
        // One level made through its parent opened beneath the root.
        error = p::make_folder({root.get(), c.rest.c_str()});
        if (error == 0) {
          if (!fs::is_directory(w.root / c.rest)) fault(c, "mkdir");
          fs::remove(w.root / c.rest);
        }
        break;
      }
    }
    if (error != c.error) fault(c, "error " + std::to_string(error) + ", not " + std::to_string(c.error));
    if (fake::tree(w.outside) != outside_before) {
      fault(c, "the folder outside changed");
      break;
    }
  }
  return faults;
}

// The root "/": only the magic links can lead anywhere else, and they are
// refused by both resolvers.
std::vector<std::string> run_magic(const world& w) {
  std::vector<std::string> faults;
  p::unique_folder root;
  p::heap_array<p::path_char> real;
  std::size_t real_length = 0;
  if (p::folder_open_root("/", root.out(), real, real_length) != 0) return {"root /"};
  const std::string fd = std::to_string(w.held_fd);
  const std::string pipe = std::to_string(w.pipe_fds[0]);
  for (const std::string& rest : std::vector<std::string>{"proc/self/fd/" + fd, "proc/self/root/etc/hostname", "proc/self/cwd",
                                 "proc/thread-self/fd/" + fd, "proc/self/fd/" + pipe, "proc/self/ns/net"}) {
    p::unique_file f;
    const int error = p::file_open({root.get(), rest.c_str()}, open_mode::read, f.out());
    if (error != EPERM) faults.push_back(rest + ": error " + std::to_string(error));
  }
  // An ordinary path from "/" opens.
  p::unique_file f;
  const std::string plain = (w.root / "file").string().substr(1);
  if (p::file_open({root.get(), plain.c_str()}, open_mode::read, f.out()) != 0 || read_all(f.get()) != "IN")
    faults.push_back("plain path from /");
  return faults;
}

bool kernel_resolves() {
  p::resolver_force(beneath_resolver::unknown);
  world w;
  p::unique_folder root;
  p::heap_array<p::path_char> real;
  std::size_t n = 0;
  p::folder_open_root(w.root.c_str(), root.out(), real, n);
  p::unique_file f;
  p::file_open({root.get(), "file"}, open_mode::read, f.out());
  return p::resolver_in_use() == beneath_resolver::kernel;
}

class Beneath : public testing::TestWithParam<beneath_resolver> {
 protected:
  void SetUp() override {
    p::fault_reset();
    if (GetParam() == beneath_resolver::kernel && !kernel_resolves()) GTEST_SKIP() << "no openat2 here";
    p::resolver_force(GetParam());
  }
  void TearDown() override {
    p::resolver_force(beneath_resolver::unknown);
    p::protected_links_force(-1);
  }
};

TEST_P(Beneath, CaseTable) {
  world w;
  for (const std::string& f : run_table(w, system_protects_links())) ADD_FAILURE() << f;
  EXPECT_EQ(p::resolver_in_use(), GetParam());
}

// The walk keeps fs.protected_symlinks as the kernel would, whichever value
// the system gives it: the table with each.
TEST_P(Beneath, WalkFollowsLinksAsProtectedSymlinksSays) {
  if (GetParam() != beneath_resolver::walk) GTEST_SKIP() << "the kernel keeps the system's own value";
  if (!can_give_links_away()) GTEST_SKIP() << "links of another user need root";
  for (int value : {1, 0}) {
    p::protected_links_force(value);
    world w;
    for (const std::string& f : run_table(w, value == 1)) ADD_FAILURE() << "protected_symlinks = " << value << ": " << f;
  }
}

TEST_P(Beneath, MagicLinksFromTheSystemRoot) {
  world w;
  for (const std::string& f : run_magic(w)) ADD_FAILURE() << f;
}

// A root is the folder its name spells: a link at any level of the name
// is ELOOP; its real path is then the name's own spelling.
TEST_P(Beneath, RootsAreTheFoldersNamedNotWhereLinksPoint) {
  world w;
  fs::create_directory_symlink(w.root, w.dir.path / "alias");
  fs::create_directory_symlink("root", w.dir.path / "relative_alias");
  fs::create_directory_symlink(".", w.dir.path / "self");
  fs::create_directory_symlink(w.dir.path, w.dir.path / "above");
  const std::string top = w.dir.path.string();
  struct root_case {
    std::string name;
    int error;
    std::string real;  // where it opens
  };
  const root_case cases[] = {
      {w.root.string(), 0, w.root.string()},
      {w.root.string() + "/", 0, w.root.string()},
      {w.root.string() + "//a/", 0, (w.root / "a").string()},
      {w.root.string() + "/a/..", 0, w.root.string()},
      {"/", 0, "/"},
      {top + "/alias", ELOOP, ""},
      {top + "/alias/", ELOOP, ""},
      {top + "/relative_alias", ELOOP, ""},
      {top + "/alias/a", ELOOP, ""},
      {top + "/self/root", ELOOP, ""},
      {top + "/above/root/a", ELOOP, ""},
      {w.root.string() + "/link_in", ELOOP, ""},
      {w.root.string() + "/link_out_rel/..", ELOOP, ""},
      {"/proc/self/cwd", ELOOP, ""},
      {(w.root / "file").string(), ENOTDIR, ""},
      {(w.root / "file").string() + "/", ENOTDIR, ""},
      {top + "/missing", ENOENT, ""},
      {"/" + std::string(4095, 'n'), ENAMETOOLONG, ""},
  };
  for (const root_case& c : cases) {
    p::unique_folder root;
    p::heap_array<p::path_char> real;
    std::size_t n = 0;
    EXPECT_EQ(p::folder_open_root(c.name.c_str(), root.out(), real, n), c.error) << c.name;
    EXPECT_EQ(static_cast<bool>(root), c.error == 0) << c.name;
    if (c.error == 0) {
      ASSERT_TRUE(real) << c.name;
      EXPECT_EQ(std::string(real.get(), n), c.real) << c.name;
    }
  }
}

// Which folder a held root is, as its name would show it now.
TEST_P(Beneath, FolderIdentityIsWhichFolder) {
  world w;
  p::unique_folder root, other;
  p::heap_array<p::path_char> real;
  std::size_t n = 0;
  ASSERT_EQ(p::folder_open_root(w.root.c_str(), root.out(), real, n), 0);
  ASSERT_EQ(p::folder_open_root(w.outside.c_str(), other.out(), real, n), 0);
  p::file_identity held{}, named{}, elsewhere{};
  ASSERT_EQ(p::folder_identity(root.get(), held), 0);
  ASSERT_EQ(p::query_identity(w.root.c_str(), named), 0);
  ASSERT_EQ(p::folder_identity(other.get(), elsewhere), 0);
  EXPECT_EQ(held.device, named.device);
  EXPECT_EQ(held.inode, named.inode);
  EXPECT_NE(held.inode, elsewhere.inode);
  EXPECT_EQ(held.size, 0u);
  EXPECT_EQ(held.mtime, 0);
  // The name given to another folder: the held one is still the first.
  fs::rename(w.root, w.dir.path / "moved");
  fs::create_directory(w.root);
  p::file_identity now{}, again{};
  ASSERT_EQ(p::query_identity(w.root.c_str(), now), 0);
  ASSERT_EQ(p::folder_identity(root.get(), again), 0);
  EXPECT_NE(now.inode, again.inode);
  EXPECT_EQ(again.inode, held.inode);
}

// Removing through the parent removes a link, never what it points to,
// and never a folder.
TEST_P(Beneath, RemoveTakesTheLinkNotItsTarget) {
  world w;
  p::unique_folder root;
  p::heap_array<p::path_char> real;
  std::size_t n = 0;
  ASSERT_EQ(p::folder_open_root(w.root.c_str(), root.out(), real, n), 0);
  for (const char* rest : {"link_out_abs", "dangling_out"}) {
    EXPECT_EQ(p::remove_file({root.get(), rest}), 0) << rest;
    EXPECT_FALSE(fs::is_symlink(w.root / rest)) << rest;
  }
  EXPECT_EQ(fake::read_file((w.outside / "file").string()), "OUT");
  EXPECT_EQ(p::remove_file({root.get(), "a"}), EISDIR);
}

// The fault seam reaches each new call.
TEST_P(Beneath, FaultSeamCoversEachCall) {
  world w;
  p::unique_folder root;
  p::heap_array<p::path_char> real;
  std::size_t n = 0;
  p::fault_arm(p::fault_op::folder, 1, EMFILE);
  EXPECT_EQ(p::folder_open_root(w.root.c_str(), root.out(), real, n), EMFILE);
  EXPECT_FALSE(root);
  ASSERT_EQ(p::folder_open_root(w.root.c_str(), root.out(), real, n), 0);
  p::unique_file f;
  p::fault_arm(p::fault_op::open, 1, EACCES);
  EXPECT_EQ(p::file_open({root.get(), "file"}, open_mode::read, f.out()), EACCES);
  EXPECT_FALSE(f);
  p::enumeration* e = nullptr;
  p::enum_entry first{};
  p::fault_arm(p::fault_op::list_open, 1, ENFILE);
  EXPECT_EQ(p::enum_start({root.get(), "a"}, e, first), ENFILE);
  EXPECT_EQ(e, nullptr);
  // A level made or removed: the parent, then the change.
  p::fault_arm(p::fault_op::folder, 1, ENOMEM);
  EXPECT_EQ(p::make_folder({root.get(), "a/x"}), ENOMEM);
  p::fault_arm(p::fault_op::make_folder, 1, ENOSPC);
  EXPECT_EQ(p::make_folder({root.get(), "a/x"}), ENOSPC);
  p::fault_arm(p::fault_op::folder, 1, ENOMEM);
  EXPECT_EQ(p::remove_file({root.get(), "a/file"}), ENOMEM);
  p::fault_arm(p::fault_op::remove, 1, EROFS);
  EXPECT_EQ(p::remove_file({root.get(), "a/file"}), EROFS);
  p::fault_arm(p::fault_op::folder, 2, EMFILE);
  EXPECT_EQ(p::move_path({root.get(), "a/file"}, {root.get(), "a/moved"}, p::move_how::keep), EMFILE);
  p::fault_arm(p::fault_op::move, 1, EXDEV);
  EXPECT_EQ(p::move_path({root.get(), "a/file"}, {root.get(), "a/moved"}, p::move_how::keep), EXDEV);
  EXPECT_EQ(fake::tree(w.root / "a"), std::vector<std::string>{"file"});
  p::file_identity id{};
  p::fault_arm(p::fault_op::config, 1, EIO);
  EXPECT_EQ(p::query_identity((w.root / "file").c_str(), id), EIO);
  p::fault_arm(p::fault_op::folder, 1, EIO);
  EXPECT_EQ(p::folder_identity(root.get(), id), EIO);
  EXPECT_EQ(p::folder_identity(root.get(), id), 0);
  p::fault_reset();
}

// A folder exchanged with a relative link out (renameat2 RENAME_EXCHANGE)
// while loads, stores and folder chains go through it: none may reach
// the folder outside.
TEST_P(Beneath, FolderExchangedWithALinkOutLetsNothingThrough) {
  world w;
  fs::create_directories(w.root / "d");
  fake::write_file((w.root / "d" / "secret").string(), "IN");
  fake::write_file((w.outside / "secret").string(), "OUT");
  fs::create_directory_symlink("../outside", w.root / "l");
  p::unique_folder root;
  p::heap_array<p::path_char> real;
  std::size_t n = 0;
  ASSERT_EQ(p::folder_open_root(w.root.c_str(), root.out(), real, n), 0);

  std::atomic<bool> stop{false};
  const int dirfd = ::open(w.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed))
      ::syscall(SYS_renameat2, dirfd, "d", dirfd, "l", RENAME_EXCHANGE);
  });
  int loads = 0, escapes = 0, refused = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int i = 0; i < 50000 && std::chrono::steady_clock::now() < until; ++i) {
    p::unique_file f;
    if (p::file_open({root.get(), "d/secret"}, open_mode::read, f.out()) == 0) {
      ++loads;
      if (read_all(f.get()) == "OUT") ++escapes;
    } else {
      ++refused;
    }
    p::unique_file g;
    p::file_open({root.get(), "d/stored"}, open_mode::write, g.out());
    p::make_folder({root.get(), "d/level"});
  }
  stop = true;
  swapper.join();
  ::close(dirfd);
  std::printf("exchange race: %d loads, %d refused, %d escapes\n", loads, refused, escapes);
  EXPECT_EQ(escapes, 0);
  EXPECT_GT(loads, 0);
  EXPECT_FALSE(fs::exists(w.outside / "stored"));
  EXPECT_FALSE(fs::exists(w.outside / "level"));
}

// A store's folder chain, each level made relative to its parent opened
// beneath the root; a removal relative to the parent.
TEST_P(Beneath, ChainsAndRemovals) {
  world w;
  p::unique_folder root;
  p::heap_array<p::path_char> real;
  std::size_t n = 0;
  ASSERT_EQ(p::folder_open_root(w.root.c_str(), root.out(), real, n), 0);
  const auto outside = fake::tree(w.outside);
  struct chain {
    std::string rest;
    int error;
    std::string made;    // a folder that must stand afterwards, beneath the root
    std::string absent;  // one that must not
  };
  const bool guarded = can_give_links_away() && system_protects_links();
  std::vector<chain> chains = {
      {"x/y/z", 0, "x/y/z", ""},
      {"x/y/z/", 0, "x/y/z", ""},
      {"a/../n1//n2", 0, "n1/n2", ""},
      {"m/../n3", 0, "n3", ""},
      {"link_in/c1", 0, "a/c1", ""},
      {"", 0, "", ""},
      {"link_out_rel/c2/c3", EPERM, "", ""},
      {"dangling_out/c4", EPERM, "", ""},
      {"../outside/c5", EPERM, "", ""},
      {"k/../../outside/c6", EPERM, "", "k"},
      {"file/c7", ENOTDIR, "", ""},
      // What a level still to be made leads back to is resolved through
      // what stands, before anything is made.
      {"n4/../link_out_rel/x", EPERM, "", "n4"},
      {"n5/n6/../../link_out_rel/x", EPERM, "", "n5"},
      {"link_in/n7/../../link_out_rel/x", EPERM, "", "a/n7"},
      {"n8/../loop1/x", ELOOP, "", "n8"},
      {"n9/../chain0/x", ELOOP, "", "n9"},
      {"n10/../up/outside/x", EPERM, "", "n10"},
      {"n11/../a/n12", 0, "a/n12", ""},
      {"n13/n14/../../link_in/n15", 0, "a/n15", ""},
      {"n16/../link_to_file/x", ENOTDIR, "", ""},
  };
  if (can_give_links_away())
    chains.push_back({"n17/../sticky/theirs/n18", guarded ? EACCES : 0, guarded ? "" : "a/n18", guarded ? "n17" : ""});
  for (const chain& c : chains) {
    std::string text = c.rest;
    EXPECT_EQ(blobdepot::make_dirs_beneath(root.get(), text.data(), text.size()), c.error) << c.rest;
    EXPECT_EQ(text, c.rest);
    if (!c.made.empty()) {
      EXPECT_TRUE(fs::is_directory(w.root / c.made)) << c.rest;
    }
    if (!c.absent.empty()) {
      EXPECT_FALSE(fs::exists(w.root / c.absent)) << c.rest;
    }
  }
  // Refused before anything was made.
  EXPECT_EQ(fake::tree(w.outside), outside);

  struct removal {
    const char* rest;
    int error;
  };
  const removal removals[] = {
      {"link_out_abs", 0}, {"a", EISDIR}, {"../outside/file", EPERM}, {"link_out_rel/file", EPERM},
      {"missing", ENOENT}, {"a/file", 0},
  };
  for (const removal& r : removals)
    EXPECT_EQ(p::remove_file({root.get(), r.rest}), r.error) << r.rest;
  EXPECT_EQ(fake::tree(w.outside), outside);
  EXPECT_FALSE(fs::exists(w.root / "a" / "file"));
}

// A tree 800 levels deep beneath the root, `down` a link to its bottom
// and `up` there a link back to the root: "down/up/" twenty times walks
// 16,000 levels down and back through 40 links.
struct deep_world : world {
  static constexpr int depth = 800;
  std::string climb;
  deep_world() {
    std::string bottom = "d", back = "..";
    for (int i = 1; i < depth; ++i) {
      bottom += "/d";
      back += "/..";
    }
    fs::create_directories(root / bottom);
    fs::create_directory_symlink(bottom, root / "down");
    fs::create_directory_symlink(back, root / bottom / "up");
    for (int i = 0; i < 20; ++i) climb += "down/up/";
    climb += "file";
  }
};

// Loads through the deep world: what each gives, and how long it took.
std::string load_timed(p::folder* root, const std::string& rest, double& ms) {
  const auto start = std::chrono::steady_clock::now();
  p::unique_file f;
  const int error = p::file_open({root, rest.c_str()}, open_mode::read, f.out());
  ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return error != 0 ? "error " + std::to_string(error) : read_all(f.get());
}

// `..` returns to the level held before, at once: a climb down and back
// through thousands of levels is answered, and a path past the kernel's
// 4,095 bytes is refused before anything is opened (the figures are
// printed, not judged).
TEST_P(Beneath, ClimbsBackThroughThousandsOfLevels) {
  deep_world w;
  p::unique_folder root;
  p::heap_array<p::path_char> real;
  std::size_t n = 0;
  ASSERT_EQ(p::folder_open_root(w.root.c_str(), root.out(), real, n), 0);
  double ms = 0;
  EXPECT_EQ(load_timed(root.get(), w.climb, ms), "IN");
  std::printf("16,000 levels down and back through 40 links: %.1f ms\n", ms);
  std::string far;
  while (far.size() < 32 * 1024) far += "d/";
  far += "file";
  EXPECT_EQ(load_timed(root.get(), far, ms), "error " + std::to_string(ENAMETOOLONG));
  std::printf("a path of 32 KiB: %.3f ms\n", ms);
  // 800 levels down and back in the path itself: 4,004 bytes.
  std::string there;
  for (int i = 0; i < deep_world::depth; ++i) there += "d/";
  for (int i = 0; i < deep_world::depth; ++i) there += "../";
  there += "file";
  EXPECT_EQ(load_timed(root.get(), there, ms), "IN");
  std::printf("800 levels down and back in 4,004 bytes: %.1f ms\n", ms);
}

// Descriptors this process holds.
int descriptors_held() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

// Where descriptors run out the walk gives back those of the levels below
// and opens them again as `..` reaches them: the deep climb is still
// answered with a few dozen descriptors left. In a child, whose limit is
// lowered.
TEST(BeneathWalk, ClimbsWithFewDescriptorsLeft) {
  deep_world w;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    p::resolver_force(beneath_resolver::walk);
    p::unique_folder root;
    p::heap_array<p::path_char> real;
    std::size_t n = 0;
    if (p::folder_open_root(w.root.c_str(), root.out(), real, n) != 0) ::_exit(2);
    const rlim_t limit = static_cast<rlim_t>(descriptors_held() + 24);
    const rlimit lower{limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &lower) != 0) ::_exit(3);
    double ms = 0;
    const std::string got = load_timed(root.get(), w.climb, ms);
    std::fprintf(stderr, "with %d descriptors: %s, %.1f ms\n", static_cast<int>(limit), got.c_str(), ms);
    std::string there;
    for (int i = 0; i < deep_world::depth; ++i) there += "d/";
    for (int i = 0; i < deep_world::depth; ++i) there += "../";
    const std::string direct = load_timed(root.get(), there + "file", ms);
    ::_exit(got == "IN" && direct == "IN" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Resolvers, Beneath, testing::Values(beneath_resolver::kernel, beneath_resolver::walk),
                         [](const auto& info) { return info.param == beneath_resolver::kernel ? "openat2" : "walk"; });

// Where a seccomp filter answers openat2 with ENOSYS (an old kernel) or
// EPERM (a container runtime that does not know it), the first open
// decides on the walk, and the whole table holds. In a child process: a
// filter cannot be taken back.
TEST(BeneathFallback, SeccompTakesOpenat2Away) {
  // ENOSYS also after the kernel's resolver was chosen: a filter installed
  // later in the process.
  const std::pair<int, beneath_resolver> runs[] = {
      {ENOSYS, beneath_resolver::unknown}, {EPERM, beneath_resolver::unknown}, {ENOSYS, beneath_resolver::kernel}};
  for (const auto& [answer, chosen] : runs) {
    world w;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sock_filter code[] = {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(answer) & SECCOMP_RET_DATA)),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      };
      sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
      if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(100);
      p::resolver_force(chosen);
      auto faults = run_table(w, system_protects_links());
      for (const auto& f : run_magic(w)) faults.push_back(f);
      if (p::resolver_in_use() != beneath_resolver::walk) faults.push_back("the walk was not chosen");
      for (const auto& f : faults) std::fprintf(stderr, "%s\n", f.c_str());
      ::_exit(faults.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "answer " << answer << (chosen == beneath_resolver::kernel ? ", after openat2 was chosen" : "");
  }
}

}  // namespace
#endif
