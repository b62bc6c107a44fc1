// The built DLL confined by a blobdepot.conf beside it (Windows): a copy of
// the DLL in a folder of its own, loaded from there as the server would.
// The case table of every spelling that names no plain file beneath the
// root, every operation through the exports; then the race of a folder
// exchanged with a link out, which needs a real Windows (Wine resolves a
// handle's final path again from its name, and makes no symbolic links).
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "support/files.h"
#include "support/module.h"

namespace {

namespace fs = std::filesystem;

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// One copy of the DLL for the suite: its policy lives as long as the process.
struct confined_dll {
  fake::scratch_dir dir;
  fs::path folder = dir.path / "module";
  support::module_exports exports{};

  confined_dll() {
    fs::create_directories(folder);
    fs::copy_file(fs::absolute(support::module_path), folder / "blobdepot_confined.dll");
    std::string error;
    if (!support::load_module((folder / "blobdepot_confined.dll").string(), exports, error)) {
      ADD_FAILURE() << error;
      std::abort();
    }
  }
  // The next call after a second sees it.
  void configure(const std::string& text) {
    fake::write_file((folder / "blobdepot.conf").string(), text);
    wait_a_second();
  }
  void unconfigure() {
    fs::remove(folder / "blobdepot.conf");
    wait_a_second();
  }
  static void wait_a_second() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }
};

confined_dll& dll() {
  static confined_dll m;
  return m;
}

struct calls {
  support::module_exports& m;
  bool load(const std::string& path, std::string* content = nullptr) {
    auto arg = fake::text_arg::varying(path);
    fake::result_blob out;
    m.file_load(arg.get(), out.get());
    if (content != nullptr) *content = out.content();
    return !out.is_null();
  }
  int store(const std::string& path, const std::string& content = "new") {
    fake::input_blob in(std::vector<std::string>{content});
    auto arg = fake::text_arg::varying(path);
    return m.file_store(in.get(), arg.get());
  }
  int remove(const std::string& path) {
    auto arg = fake::text_arg::varying(path);
    return m.file_remove(arg.get());
  }
  std::string list(const std::string& path) {
    auto arg = fake::text_arg::varying(path);
    fake::result_blob out;
    m.file_list(arg.get(), out.get());
    return out.is_null() ? "<null>" : out.content();
  }
};

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// A root with folders, a folder outside it, and one whose name begins with
// the root's. The suite is configured once: every test finds it so.
class Win32Confine : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    base = new fake::scratch_dir;
    fs::create_directories(root() / "a");
    fs::create_directories(root() / "sub");
    fs::create_directories(outside());
    fs::create_directories(base->path / "rootX");
    fake::write_file(in("file"), "IN");
    fake::write_file(in("a\\file"), "IN-a");
    fake::write_file(out("file"), "OUT");
    fake::write_file((base->path / "rootX" / "file").string(), "X");
    dll().configure("# the test's own\nFileAccess = Restrict " + root().string() + "\n");
  }
  static void TearDownTestSuite() {
    dll().unconfigure();
    delete base;
    base = nullptr;
  }

  static fake::scratch_dir* base;
  static fs::path root() { return base->path / "root"; }
  static fs::path outside() { return base->path / "outside"; }
  static std::string in(const std::string& rest) { return root().string() + "\\" + rest; }
  static std::string out(const std::string& rest) { return outside().string() + "\\" + rest; }
  calls call{dll().exports};
};

fake::scratch_dir* Win32Confine::base = nullptr;

TEST_F(Win32Confine, LoadsBeneathTheRootAndNothingElse) {
  struct load_case {
    std::string path;
    const char* content;  // null: refused (NULL)
  };
  const std::string literal = "\\\\?\\" + root().string();
  const std::vector<load_case> cases = {
      {in("file"), "IN"},
      {in("a\\file"), "IN-a"},
      {in("a/file"), "IN-a"},
      {in("a\\..\\file"), "IN"},
      {in("sub\\..\\.\\a\\.\\file"), "IN-a"},
      {in("a\\\\file"), "IN-a"},
      {upper(in("a\\file")), "IN-a"},  // names compare without case
      {literal + "\\file", "IN"},      // the literal form of a path inside
      {"file", "IN"},                  // relative: beneath the first root
      {"a\\..\\file", "IN"},
      {out("file"), nullptr},
      {in("..\\outside\\file"), nullptr},
      {in("sub\\..\\..\\outside\\file"), nullptr},
      {"..\\outside\\file", nullptr},
      {"a\\..\\..\\outside\\file", nullptr},
      {(base->path / "rootX" / "file").string(), nullptr},  // the root's name as a prefix
      {"\\\\.\\" + in("file"), nullptr},                    // the device namespace
      {"\\??\\" + in("file"), nullptr},
      {"\\\\localhost\\C$\\windows\\win.ini", nullptr},  // UNC
      {"C:\\windows\\win.ini", nullptr},
      {"Z:\\etc\\passwd", nullptr},  // another drive
      {"C:file", nullptr},           // a drive's own folder
      {"\\file", nullptr},           // the current drive's root
      {in("file:stream"), nullptr},  // an alternate stream
      {in("file::$DATA"), nullptr},
      {"file:stream", nullptr},
      {in("NUL"), nullptr},
      {in("con.txt"), nullptr},
      {in("a\\COM1"), nullptr},
      {in("AUX\\file"), nullptr},
      {"CONIN$", nullptr},
      {in("missing"), nullptr},
      {in("a"), nullptr},  // a folder
      {root().string(), nullptr},
  };
  for (const load_case& c : cases) {
    std::string content;
    const bool loaded = call.load(c.path, &content);
    EXPECT_EQ(loaded, c.content != nullptr) << c.path;
    if (loaded && c.content != nullptr) {
      EXPECT_EQ(content, c.content) << c.path;
    }
  }
}

// Stores beneath the root with their folder chain; outside, EPERM with
// nothing made, no folder either.
TEST_F(Win32Confine, StoresBeneathTheRootAndNothingMadeOutside) {
  const auto before = fake::tree(outside());
  const auto around = fake::tree(base->path);
  EXPECT_EQ(call.store(in("new\\deep\\x.txt"), "abc"), 0);
  EXPECT_EQ(fake::read_file(in("new\\deep\\x.txt")), "abc");
  EXPECT_EQ(call.store("rel\\y.txt", "rel"), 0);
  EXPECT_EQ(fake::read_file(in("rel\\y.txt")), "rel");
  // A folder level keeps its trailing space, as the system's rules keep it.
  EXPECT_EQ(call.store(in("sp \\f.txt"), "sp"), 0);
  EXPECT_EQ(fake::read_file(in("sp \\f.txt")), "sp");
  EXPECT_EQ(call.remove(in("sp \\f.txt.")), 0);  // the last level's dot is dropped
  EXPECT_FALSE(fs::exists(root() / "sp " / "f.txt"));
  EXPECT_TRUE(RemoveDirectoryW((L"\\\\?\\" + (root() / "sp ").wstring()).c_str()));  // the literal form keeps the space
  EXPECT_EQ(call.store(in("file"), "again"), 0);  // an existing file emptied first
  EXPECT_EQ(fake::read_file(in("file")), "again");
  fake::write_file(in("file"), "IN");
  for (const std::string& path : std::vector<std::string>{out("new"), out("new\\deep\\x"), in("..\\outside\\new"), in("..\\outside\\made\\x"), "..\\outside\\new",
        in("x:stream"), in("a\\x.txt:stream"), in("NUL"), in("a\\CON\\x"), in("lpt1.txt"), in("made\\com2\\x"),
        "\\\\.\\" + in("x"), (base->path / "rootX" / "new").string(), "C:x"})
    EXPECT_EQ(call.store(path), EPERM) << path;
  EXPECT_EQ(fake::tree(outside()), before);
  EXPECT_FALSE(fs::exists(root() / "made"));
  EXPECT_FALSE(fs::exists(base->path / "rootX" / "new"));
  EXPECT_FALSE(fs::exists(root() / "a" / "x.txt"));
  fs::remove_all(root() / "new");
  fs::remove_all(root() / "rel");
  EXPECT_EQ(fake::tree(base->path), around);
}

TEST_F(Win32Confine, RemovesAndListsBeneathTheRootOnly) {
  fake::write_file(in("a\\gone"), "x");
  EXPECT_EQ(call.remove(in("a\\gone")), 0);
  EXPECT_FALSE(fs::exists(root() / "a" / "gone"));
  EXPECT_EQ(call.remove(in("a")), -1);  // never a folder
  for (const std::string& path : std::vector<std::string>{out("file"), in("..\\outside\\file"), "..\\outside\\file", in("file:stream"),
                                  in("NUL"), "\\\\.\\" + in("file")})
    EXPECT_EQ(call.remove(path), -1) << path;
  EXPECT_EQ(fake::read_file(out("file")), "OUT");
  const std::string listing = call.list(root().string());
  EXPECT_NE(listing.find("\tfile\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("d\t"), std::string::npos) << listing;
  EXPECT_NE(call.list(in("a")).find("\tfile\n"), std::string::npos);
  EXPECT_NE(call.list("a").find("\tfile\n"), std::string::npos);
  for (const std::string& path : std::vector<std::string>{outside().string(), in(".."), "..", in("NUL"), "\\\\.\\" + root().string()})
    EXPECT_EQ(call.list(path), "") << path;
}

// The argument's bytes read in the code page are tried beneath the root as
// they are by name: where the UTF-8 reading names nothing, and only where
// that second reading lies beneath the root too.
TEST_F(Win32Confine, SecondNameBeneathTheRootAsByName) {
  if (GetACP() != 1252) GTEST_SKIP() << "written for code page 1252";
  // "caf\xC3\xA9.txt" is cafe-acute in UTF-8 and "caf" A-tilde copyright in
  // code page 1252: only the second exists, inside and outside.
  const fs::path inside = root() / L"caf\u00c3\u00a9.txt";
  const fs::path beside = outside() / L"caf\u00c3\u00a9.txt";
  std::ofstream(inside, std::ios::binary) << "second";
  std::ofstream(beside, std::ios::binary) << "OUT";
  const std::string utf8_name = "caf\xC3\xA9.txt";
  std::string content;
  EXPECT_TRUE(call.load(in(utf8_name), &content));
  EXPECT_EQ(content, "second");
  EXPECT_TRUE(call.load(utf8_name, &content));  // relative: beneath the root
  EXPECT_EQ(content, "second");
  EXPECT_FALSE(call.load(out(utf8_name)));
  EXPECT_EQ(call.remove(out(utf8_name)), -1);
  EXPECT_EQ(call.remove(in(utf8_name)), 0);
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_TRUE(fs::exists(beside));
  fs::remove(beside);
}

// Links: Wine makes no symbolic links, so these run on a real Windows
// only (and there only where the account may make them).
TEST_F(Win32Confine, LinksOutRefusedAndListedWithoutTheirTarget) {
  if (under_wine()) GTEST_SKIP() << "Wine makes no symbolic links";
  const std::wstring link_out = (root() / "link_out").wstring();
  const std::wstring link_in = (root() / "link_in").wstring();
  const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!CreateSymbolicLinkW(link_out.c_str(), outside().wstring().c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged))
    GTEST_SKIP() << "this account may not make symbolic links";
  CreateSymbolicLinkW(link_in.c_str(), L"a", SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged);
  EXPECT_FALSE(call.load(in("link_out\\file")));
  std::string content;
  EXPECT_TRUE(call.load(in("link_in\\file"), &content));
  EXPECT_EQ(content, "IN-a");
  EXPECT_EQ(call.store(in("link_out\\new\\x")), EPERM);
  EXPECT_FALSE(fs::exists(outside() / "new"));
  // A level still to be made, then `..` and the link: refused before the
  // level is made.
  EXPECT_EQ(call.store(in("n1\\..\\link_out\\x")), EPERM);
  EXPECT_FALSE(fs::exists(root() / "n1"));
  EXPECT_EQ(call.store(in("n2\\..\\link_in\\n3\\x")), 0);
  EXPECT_TRUE(fs::exists(root() / "a" / "n3" / "x"));
  fs::remove_all(root() / "a" / "n3");
  fs::remove_all(root() / "n2");
  EXPECT_EQ(call.list(in("link_out")), "");
  EXPECT_NE(call.list(root().string()).find("f\t0\t0\tlink_out\n"), std::string::npos);
  EXPECT_EQ(call.remove(in("link_out")), 0);  // the link, not its target
  EXPECT_EQ(fake::read_file(out("file")), "OUT");
  RemoveDirectoryW(link_in.c_str());
}

// A root is the folder its name spells, whatever the case of its letters
// or its separators; one named through a link at any level is no root (a
// real Windows only: Wine makes no links).
TEST_F(Win32Confine, RootsAreTheFoldersNamed) {
  struct spelling {
    std::string root;
    std::string load;  // a path inside, spelled as the root is
    bool in_force;
  };
  std::string slashed = root().string();
  for (char& c : slashed)
    if (c == '\\') c = '/';
  std::vector<spelling> spellings = {{upper(root().string()) + "\\", in("file"), true},
                                     {slashed, slashed + "/file", true}};
  if (!under_wine()) {
    const DWORD unprivileged = 0x2;
    const fs::path alias = base->path / "alias", above = base->path / "above";
    if (CreateSymbolicLinkW(alias.wstring().c_str(), root().wstring().c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged) &&
        CreateSymbolicLinkW(above.wstring().c_str(), base->path.wstring().c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged)) {
      spellings.push_back({alias.string(), (alias / "file").string(), false});
      spellings.push_back({(above / "root").string(), (above / "root" / "file").string(), false});
    }
  }
  for (const spelling& s : spellings) {
    dll().configure("FileAccess = Restrict " + s.root + "\n");
    std::string content;
    EXPECT_EQ(call.load(s.load, &content), s.in_force) << s.root;
  }
  RemoveDirectoryW((base->path / "alias").wstring().c_str());
  RemoveDirectoryW((base->path / "above").wstring().c_str());
  dll().configure("# the test's own\nFileAccess = Restrict " + root().string() + "\n");
}

// A folder exchanged with a link out while loads and stores go through it:
// none reaches the folder outside. A real Windows only: Wine finds a
// handle's final path again by its name.
TEST_F(Win32Confine, FolderExchangedWithALinkOutLetsNothingThrough) {
  if (under_wine()) GTEST_SKIP() << "Wine re-resolves final paths from names: a race test for a real Windows";
  const fs::path d = root() / "d", l = root() / "l", parked = root() / "parked";
  fs::create_directories(d);
  fake::write_file((d / "secret").string(), "IN");
  fake::write_file(out("secret"), "OUT");
  const DWORD unprivileged = 0x2;
  if (!CreateSymbolicLinkW(l.wstring().c_str(), outside().wstring().c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged))
    GTEST_SKIP() << "this account may not make symbolic links";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      if (!MoveFileExW(d.wstring().c_str(), parked.wstring().c_str(), 0)) continue;
      MoveFileExW(l.wstring().c_str(), d.wstring().c_str(), 0);
      MoveFileExW(d.wstring().c_str(), l.wstring().c_str(), 0);
      MoveFileExW(parked.wstring().c_str(), d.wstring().c_str(), 0);
    }
  });
  int loads = 0, escapes = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < until; ++i) {
    std::string content;
    if (call.load(in("d\\secret"), &content)) {
      ++loads;
      if (content == "OUT") ++escapes;
    }
    call.store(in("d\\stored\\deeper\\file"));
  }
  stop = true;
  swapper.join();
  std::printf("exchange race through the DLL: %d loads, %d escapes\n", loads, escapes);
  EXPECT_EQ(escapes, 0);
  EXPECT_FALSE(fs::exists(outside() / "stored"));
}

}  // namespace
#endif
