// Opens beneath a root (Linux): the case table for both resolvers, the
// walk chosen where a seccomp filter takes openat2 away, and a folder
// exchanged with a link out while opens go through it.
#if !defined(_WIN32)
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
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

// The world of the table: a root with folders and links of every kind, a
// folder outside it, and one whose name the root's name begins.
struct world {
  fake::scratch_dir dir;
  fs::path root = dir.path / "root";
  fs::path outside = dir.path / "outside";
  int held_fd = -1;  // an open file, for /proc/self/fd/N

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
  }
  ~world() {
    if (held_fd >= 0) ::close(held_fd);
  }
};

std::vector<beneath_case> table(const world& w) {
  const std::string fd = std::to_string(w.held_fd);
  return {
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
      {"a loop of links", "loop1", action::load, EPERM, ""},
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
}

// Runs the table beneath `root_path`; the mismatches, as text.
std::vector<std::string> run_table(const world& w) {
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
  for (const beneath_case& c : table(w)) {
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
  for (const std::string& rest : std::vector<std::string>{"proc/self/fd/" + fd, "proc/self/root/etc/hostname", "proc/self/cwd",
                                 "proc/thread-self/fd/" + fd}) {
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
  void TearDown() override { p::resolver_force(beneath_resolver::unknown); }
};

TEST_P(Beneath, CaseTable) {
  world w;
  for (const std::string& f : run_table(w)) ADD_FAILURE() << f;
  EXPECT_EQ(p::resolver_in_use(), GetParam());
}

TEST_P(Beneath, MagicLinksFromTheSystemRoot) {
  world w;
  for (const std::string& f : run_magic(w)) ADD_FAILURE() << f;
}

// The root's real path comes from what was opened: a root named through
// a link is matched under its real spelling too.
TEST_P(Beneath, RootRealPath) {
  world w;
  fs::create_directory_symlink(w.root, w.dir.path / "alias");
  p::unique_folder root;
  p::heap_array<p::path_char> real;
  std::size_t n = 0;
  ASSERT_EQ(p::folder_open_root((w.dir.path / "alias").c_str(), root.out(), real, n), 0);
  ASSERT_TRUE(real);
  EXPECT_EQ(std::string(real.get(), n), fs::canonical(w.root).string());
  p::unique_folder none;
  EXPECT_EQ(p::folder_open_root((w.root / "file").c_str(), none.out(), real, n), ENOTDIR);
  EXPECT_EQ(p::folder_open_root((w.dir.path / "missing").c_str(), none.out(), real, n), ENOENT);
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
    std::string made;  // a folder that must stand afterwards, beneath the root
  };
  const chain chains[] = {
      {"x/y/z", 0, "x/y/z"},
      {"x/y/z/", 0, "x/y/z"},
      {"a/../n1//n2", 0, "n1/n2"},
      {"m/../n3", 0, "n3"},
      {"link_in/c1", 0, "a/c1"},
      {"", 0, ""},
      {"link_out_rel/c2/c3", EPERM, ""},
      {"dangling_out/c4", EPERM, ""},
      {"../outside/c5", EPERM, ""},
      {"k/../../outside/c6", EPERM, ""},
      {"file/c7", ENOTDIR, ""},
  };
  for (const chain& c : chains) {
    std::string text = c.rest;
    EXPECT_EQ(blobdepot::make_dirs_beneath(root.get(), text.data(), text.size()), c.error) << c.rest;
    EXPECT_EQ(text, c.rest);
    if (!c.made.empty()) {
      EXPECT_TRUE(fs::is_directory(w.root / c.made)) << c.rest;
    }
  }
  // Refused before anything was made.
  EXPECT_FALSE(fs::exists(w.root / "k"));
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
      auto faults = run_table(w);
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
