// The built module with a blobdepot.conf beside it: a copy of the module in
// a folder of its own, loaded from there as the server would, so that the
// file it reads is the test's.
#if !defined(_WIN32)
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "support/files.h"
#include "support/module.h"

namespace {

namespace fs = std::filesystem;
using fake::input_blob;
using fake::result_blob;
using fake::text_arg;

// One copy of the module for the suite: its policy lives as long as the
// process.
struct confined_module {
  fake::scratch_dir dir;
  fs::path folder = dir.path / "module";
  support::module_exports exports{};

  confined_module() {
    fs::create_directories(folder);
    fs::copy_file(support::module_path, folder / "blobdepot.so");
    std::string error;
    if (!support::load_module((folder / "blobdepot.so").string(), exports, error)) {
      ADD_FAILURE() << error;
      std::abort();
    }
  }
  // The next call after a second sees it.
  void configure(const std::string& text) {
    fake::write_file((folder / "blobdepot.conf.tmp").string(), text);
    fs::rename(folder / "blobdepot.conf.tmp", folder / "blobdepot.conf");
    wait_a_second();
  }
  void unconfigure() {
    fs::remove(folder / "blobdepot.conf");
    wait_a_second();
  }
  static void wait_a_second() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }
};

confined_module& module() {
  static confined_module m;
  return m;
}

struct results {
  support::module_exports& m;
  bool load(const std::string& path, std::string* content = nullptr) {
    auto arg = text_arg::varying(path);
    result_blob out;
    m.file_load(arg.get(), out.get());
    if (content != nullptr) *content = out.content();
    return !out.is_null();
  }
  int store(const std::string& path, const std::string& content = "new") {
    input_blob in(std::vector<std::string>{content});
    auto arg = text_arg::varying(path);
    return m.file_store(in.get(), arg.get());
  }
  int remove(const std::string& path) {
    auto arg = text_arg::varying(path);
    return m.file_remove(arg.get());
  }
  // NULL as "<null>".
  std::string list(const std::string& path) {
    auto arg = text_arg::varying(path);
    result_blob out;
    m.file_list(arg.get(), out.get());
    return out.is_null() ? "<null>" : out.content();
  }
};

// A root with links of every kind, and a folder outside it.
class ModuleConfine : public testing::Test {
 protected:
  ModuleConfine() {
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    fake::make_file(root / "file", "IN");
    fake::make_file(outside / "file", "OUT");
    fs::create_directory_symlink("../outside", root / "link_out");
    fs::create_directory_symlink(outside, root / "abs_out");
    fs::create_symlink("../outside/new", root / "dangling");
    fs::create_symlink("file", root / "link_in");
    module().configure("# the test's own\nFileAccess = Restrict " + root.string() + "\n");
  }
  ~ModuleConfine() override { module().unconfigure(); }

  fake::scratch_dir dir;
  fs::path root = dir.path / "root";
  fs::path outside = dir.path / "outside";
  results call{module().exports};
  std::string in(const std::string& rest) const { return (root / rest).string(); }
  std::string out(const std::string& rest) const { return (outside / rest).string(); }
};

TEST_F(ModuleConfine, InsideTheRootAsBefore) {
  std::string content;
  EXPECT_TRUE(call.load(in("file"), &content));
  EXPECT_EQ(content, "IN");
  EXPECT_TRUE(call.load(in("sub/../link_in"), &content));
  EXPECT_EQ(content, "IN");
  EXPECT_EQ(call.store(in("a/b/c.txt"), "abc"), 0);
  EXPECT_EQ(fake::read_file(in("a/b/c.txt")), "abc");
  EXPECT_EQ(call.remove(in("a/b/c.txt")), 0);
  EXPECT_FALSE(fs::exists(root / "a/b/c.txt"));
  // A relative path lies beneath the first root, not the server's folder.
  fake::working_dir cwd(dir.path);
  EXPECT_EQ(call.store("rel/x.txt", "rel"), 0);
  EXPECT_EQ(fake::read_file(in("rel/x.txt")), "rel");
  EXPECT_TRUE(call.load("rel/x.txt", &content));
  EXPECT_FALSE(fs::exists(dir.path / "rel"));
}

// Outside the roots the legacy results, so that callers need no change:
// NULL, EPERM with nothing made, -1, an empty listing.
TEST_F(ModuleConfine, OutsideTheLegacyResultsAndNothingMade) {
  const auto before = fake::tree(outside);
  const int fd = ::open(out("file").c_str(), O_RDONLY | O_CLOEXEC);
  for (const std::string& path : {out("file"), in("link_out/file"), in("abs_out/file"), in("../outside/file"),
                                  in("sub/../../outside/file"), "/proc/self/fd/" + std::to_string(fd),
                                  dir.path.string() + "/rootX/file"})
    EXPECT_FALSE(call.load(path)) << path;
  ::close(fd);
  for (const std::string& path : {out("new"), out("new/deep/x"), in("link_out/new/deep/x"), in("dangling"),
                                  in("abs_out/new"), in("../outside/new/x")})
    EXPECT_EQ(call.store(path), EPERM) << path;
  for (const std::string& path : {out("file"), in("link_out/file"), in("../outside/file")})
    EXPECT_EQ(call.remove(path), -1) << path;
  for (const std::string& path : {outside.string(), in("link_out"), in("abs_out"), in("..")})
    EXPECT_EQ(call.list(path), "") << path;
  EXPECT_EQ(fake::tree(outside), before);
  EXPECT_FALSE(fs::exists(root / "outside"));
}

// A link that leads out is listed without anything of its target; removing
// it removes the link.
TEST_F(ModuleConfine, LinksOutListedWithoutTheirTarget) {
  const std::string listing = call.list(root.string());
  for (const char* line : {"f\t0\t0\tlink_out\n", "f\t0\t0\tabs_out\n", "f\t0\t0\tdangling\n"})
    EXPECT_NE(listing.find(line), std::string::npos) << line << " in\n" << listing;
  EXPECT_NE(listing.find("\tlink_in\n"), std::string::npos);
  EXPECT_EQ(listing.find("f\t0\t0\tlink_in\n"), std::string::npos) << "a link inside shows its target";
  EXPECT_EQ(call.remove(in("link_out")), 0);
  EXPECT_FALSE(fs::is_symlink(root / "link_out"));
  EXPECT_EQ(fake::read_file(out("file")), "OUT");
}

// A folder exchanged with a link out (renameat2 RENAME_EXCHANGE) while
// loads and stores go through it by the exported functions: none reaches
// the folder outside.
TEST_F(ModuleConfine, FolderExchangedWithALinkOutLetsNothingThrough) {
  fs::create_directories(root / "d");
  fake::write_file(in("d/secret"), "IN");
  fake::write_file(out("secret"), "OUT");
  fs::create_directory_symlink("../outside", root / "l");
  const int dirfd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      ::syscall(SYS_renameat2, dirfd, "d", dirfd, "l", RENAME_EXCHANGE);
      std::this_thread::yield();  // the calls get their turns on one core too
    }
  });
  int loads = 0, escapes = 0, stores = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < until; ++i) {
    std::string content;
    if (call.load(in("d/secret"), &content)) {
      ++loads;
      if (content == "OUT") ++escapes;
    }
    if (call.store(in("d/stored/deeper/file")) == 0) ++stores;
  }
  stop = true;
  swapper.join();
  ::close(dirfd);
  std::printf("exchange race through the module: %d loads, %d stores, %d escapes\n", loads, stores, escapes);
  EXPECT_EQ(escapes, 0);
  EXPECT_GT(loads, 0);
  EXPECT_FALSE(fs::exists(outside / "stored"));
}

// What may stand at the name, through the built module: none of it reaches
// outside; each that is no usable file allows nothing; a read-only folder
// is read and never written (EROFS, nothing made).
TEST_F(ModuleConfine, WhatStandsAtTheNameNeverOpensAnything) {
  const fs::path conf = module().folder / "blobdepot.conf";
  const fs::path target = dir.path / "target.conf";
  fake::write_file(target.string(), "FileAccess = Restrict " + root.string() + "\n");
  struct file_case {
    const char* name;
    std::function<void()> make;
    bool inside;  // a load inside the root goes through
  };
  const file_case cases[] = {
      {"a link to a regular file", [&] { fs::create_symlink(target, conf); }, true},
      {"a dangling link", [&] { fs::create_symlink(dir.path / "nowhere", conf); }, false},
      {"a loop of links", [&] {
         fs::create_symlink(dir.path / "loop", conf);
         fs::create_symlink(conf, dir.path / "loop");
       }, false},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0); }, false},
      {"a folder", [&] { fs::create_directory(conf); }, false},
      {"no line end at the end", [&] { fake::write_file(conf.string(), "FileAccess = Full"); }, false},
      {"nested folders", [&] {
         fake::write_file(conf.string(), "FileAccess = Restrict " + root.string() + ";" + in("sub") + "\n");
       }, false},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(conf, ec);
    fs::remove(dir.path / "loop", ec);
    c.make();
    confined_module::wait_a_second();
    EXPECT_FALSE(call.load(out("file")));
    EXPECT_EQ(call.load(in("file")), c.inside);
    EXPECT_NE(call.store(out("made")), 0);
    EXPECT_FALSE(fs::exists(outside / "made"));
  }
  std::error_code ec;
  fs::remove_all(conf, ec);
  fs::remove(dir.path / "loop", ec);

  // Read-only beneath the root: the legacy results for a write, EROFS.
  module().configure("FileAccess = None\nFileReadAccess = Restrict " + root.string() + "\n");
  std::string content;
  EXPECT_TRUE(call.load(in("file"), &content));
  EXPECT_EQ(content, "IN");
  EXPECT_EQ(call.store(in("a/b.txt")), EROFS);
  EXPECT_EQ(call.remove(in("file")), -1);
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_EQ(fake::read_file(in("file")), "IN");
  EXPECT_NE(call.list(root.string()).find("\tfile\n"), std::string::npos);
  EXPECT_FALSE(call.load(out("file")));
}

// The file is read again a second after it changed: None, Full, a line
// that does not parse, the file removed (None: once a file was read, its
// going never opens anything), a file again.
TEST_F(ModuleConfine, ReloadWithoutRestart) {
  EXPECT_FALSE(call.load(out("file")));
  module().configure("FileAccess = Full\n");
  EXPECT_TRUE(call.load(out("file")));
  module().configure("FileAccess = None\n");
  EXPECT_FALSE(call.load(in("file")));
  EXPECT_EQ(call.store(in("x")), EPERM);
  module().configure("FileAccess = Full\nFileAccess = Full\n");
  EXPECT_FALSE(call.load(in("file")));
  module().unconfigure();
  EXPECT_FALSE(call.load(out("file")));
  EXPECT_EQ(call.store(out("made")), EPERM);
  EXPECT_FALSE(fs::exists(outside / "made"));
  module().configure("FileAccess = Full\n");
  EXPECT_TRUE(call.load(out("file")));
  EXPECT_EQ(call.store(out("made")), 0);
}

}  // namespace
#endif
