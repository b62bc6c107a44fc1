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
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "support/files.h"
#include "support/module.h"
#include "support/utf8.h"
#include "windows/system_calls.h"

namespace {

namespace fs = std::filesystem;
using support::utf8;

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
    // What the copy hands to kernel32 and ntdll, recorded from its first call.
    system_calls::hook(GetModuleHandleW(L"blobdepot_confined.dll"));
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

// A load through `m` whose blob, at its first segment (the file still
// open), runs `meanwhile`.
std::string load_while(support::module_exports& m, const std::string& path, const std::function<void()>& meanwhile) {
  struct beside {
    fake::result_blob blob;
    const std::function<void()>* action = nullptr;
    bool done = false;
  } b;
  b.action = &meanwhile;
  b.blob.cb.blob_handle = &b;
  b.blob.cb.blob_put_segment = [](void* h, const unsigned char* buf, std::uint16_t len) {
    auto* self = static_cast<beside*>(h);
    if (!self->done) {
      self->done = true;
      (*self->action)();
    }
    self->blob.segments.emplace_back(reinterpret_cast<const char*>(buf), len);
  };
  auto arg = fake::text_arg::varying(path);
  m.file_load(arg.get(), b.blob.get());
  return b.blob.cb.blob_handle == nullptr ? std::string("NULL") : b.blob.content();
}

std::vector<system_calls::call> nt_opens() {
  return system_calls::calls_of(system_calls::take(), "NtCreateFile");
}

// The root listed again and again, by each spelling, is listed whole each
// time: every listing opens its folder anew (never a handle that shares
// the root's position in its entries).
TEST_F(Win32Confine, TheRootListsWholeEveryTime) {
  const std::string first = call.list(root().string());
  ASSERT_NE(first.find("\tfile\n"), std::string::npos) << first;
  for (const std::string& spelling : {root().string(), root().string() + "\\", std::string("."), in("a\\..")})
    EXPECT_EQ(call.list(spelling), first) << spelling;
  system_calls::take();
  call.list(root().string());
  for (const auto& c : nt_opens()) EXPECT_EQ(c.disposition, ULONG{FILE_OPEN}) << utf8(fs::path(c.path));
}

// Reads beneath the root share deletion: the file removed while the module
// reads it, the reader reading the old bytes whole. The open for reading
// says so to the system; a store opens or makes its file in one step.
TEST_F(Win32Confine, ReadsShareDeletionAndFirstWritesOpenInOneStep) {
  const std::string big(3 << 20, 'r');
  fake::write_file(in("read.bin"), big);
  int removed = -2;
  EXPECT_EQ(load_while(dll().exports, in("read.bin"), [&] { removed = call.remove(in("read.bin")); }), big);
  EXPECT_EQ(removed, 0);
  EXPECT_FALSE(fs::exists(root() / "read.bin"));

  system_calls::take();
  EXPECT_TRUE(call.load(in("a\\file")));
  auto opens = nt_opens();
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.back().path, L"file");
  EXPECT_EQ(opens.back().share, ULONG{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE});
  EXPECT_EQ(call.store(in("a\\first"), "1"), 0);
  EXPECT_EQ(call.store(in("a\\first"), "2"), 0);
  opens = nt_opens();
  std::vector<ULONG> dispositions;
  for (const auto& c : opens)
    if (c.path == L"first") dispositions.push_back(c.disposition);
  EXPECT_EQ(dispositions, (std::vector<ULONG>{FILE_OPEN_IF, FILE_OPEN_IF}));
  EXPECT_EQ(fake::read_file(in("a\\first")), "2");
  fs::remove(root() / "a" / "first");
}

// Threads storing one new file at once: each store opens or makes it, and
// none fails for another (a create after a failed open would meet the
// other's file: EEXIST, or EPERM from the check for a link).
TEST_F(Win32Confine, FirstStoresOfOneNewFileNeverFailForEachOther) {
  constexpr int rounds = 12, threads = 6;
  int failures = 0;
  for (int r = 0; r < rounds; ++r) {
    const std::string path = in("race\\r" + std::to_string(r));
    std::vector<int> results(threads, -1);
    std::vector<std::thread> crowd;
    for (int t = 0; t < threads; ++t)
      crowd.emplace_back([&, t] { results[t] = calls{dll().exports}.store(path, std::string(1000, char('a' + t))); });
    for (auto& t : crowd) t.join();
    for (int result : results) failures += result != 0;
  }
  EXPECT_EQ(failures, 0);
  fs::remove_all(root() / "race");
}

// A level ending in a dot is made as the system spells it, as by name.
TEST_F(Win32Confine, LevelEndingInADotIsMadeAsTheSystemSpellsIt) {
  EXPECT_EQ(call.store(in("b.\\f"), "B"), 0);
  EXPECT_EQ(call.store(in("a.\\f"), "A"), 0);
  EXPECT_EQ(fake::read_file(in("b\\f")), "B");
  EXPECT_EQ(fake::read_file(in("a\\f")), "A");
  const std::wstring literal = L"\\\\?\\" + root().wstring();
  for (const wchar_t* stray : {L"\\b.", L"\\a."})
    EXPECT_EQ(GetFileAttributesW((literal + stray).c_str()), INVALID_FILE_ATTRIBUTES) << utf8(fs::path(stray));
  fs::remove_all(root() / "b");
  fs::remove(root() / "a" / "f");
}

// Past what GetFinalPathNameByHandleW names under Wine (about 263 units),
// every level is checked by identity instead: a path of 40 levels works
// beneath the root as it does by name.
TEST_F(Win32Confine, FortyLevelsDeepWorkAsByName) {
  std::string rest = "deep";
  for (int i = 0; i < 40; ++i) rest += "\\level-" + std::to_string(i);
  EXPECT_EQ(call.store(in(rest + "\\f.txt"), "deep"), 0);
  std::string content;
  EXPECT_TRUE(call.load(in(rest + "\\f.txt"), &content));
  EXPECT_EQ(content, "deep");
  EXPECT_NE(call.list(in(rest)).find("\tf.txt\n"), std::string::npos);
  EXPECT_EQ(call.remove(in(rest + "\\f.txt")), 0);
  std::string climb;
  for (int i = 0; i < 42; ++i) climb += "..\\";
  EXPECT_EQ(call.store(in(rest + "\\" + climb + "outside\\x"), "x"), EPERM);
  EXPECT_FALSE(fs::exists(outside() / "x"));
  // Removed by the literal form, which the scratch folder's clean-up lacks.
  std::wstring level = L"\\\\?\\" + (root() / fs::path(rest)).wstring();
  while (level.size() > 4 + root().wstring().size()) {
    RemoveDirectoryW(level.c_str());
    level.resize(level.rfind(L'\\'));
  }
}

// A folder's twin in another case (`ROOT` beside `root`, as a
// case-sensitive folder keeps them; made on the host by
// tests/windows/twins.sh) reached through a link inside the root: its
// final path folds to the root's, but it is another folder, and nothing
// is read, made or removed through it. A file that a store made through a
// link before the check refused it is removed again.
TEST_F(Win32Confine, CaseTwinOfTheRootIsAnotherFolder) {
  const char* twins = std::getenv("BLOBDEPOT_TWIN_DIR");
  if (twins == nullptr) GTEST_SKIP() << "no twin folders (tests/windows/twins.sh)";
  const fs::path twin_root = fs::path(twins) / "root", other = fs::path(twins) / "ROOT";
  if (!fs::exists(twin_root / "twin" / "file")) GTEST_SKIP() << "twin folders not made";
  dll().configure("FileAccess = Restrict " + twin_root.string() + "\n");
  const auto under = [&](const std::string& rest) { return twin_root.string() + "\\" + rest; };
  std::string content;
  EXPECT_TRUE(call.load(under("file"), &content));
  EXPECT_EQ(content, "IN");
  for (const char* rest : {"twin\\file", "sub\\twin\\file", "twin\\..\\twin\\file"}) {
    EXPECT_FALSE(call.load(under(rest))) << rest;
    EXPECT_EQ(call.store(under(rest), "planted"), EPERM) << rest;
    EXPECT_EQ(call.remove(under(rest)), -1) << rest;
  }
  EXPECT_EQ(call.store(under("twin\\new\\x"), "planted"), EPERM);
  EXPECT_EQ(call.store(under("dangling"), "planted"), EPERM);
  EXPECT_EQ(call.list(under("twin")), "");
  EXPECT_EQ(fake::read_file((other / "file").string()), "OUT");
  EXPECT_FALSE(fs::exists(other / "new"));
  // Windows opens the link itself (FILE_OPEN_REPARSE_POINT) and makes
  // nothing through it; Wine follows it, and says the file it made there
  // was opened, not made: under Wine the empty file stays (removed here).
  if (!under_wine()) {
    EXPECT_FALSE(fs::exists(other / "made"));
  }
  fs::remove(other / "made");
  dll().configure("# the test's own\nFileAccess = Restrict " + root().string() + "\n");
}

}  // namespace
#endif
