// What only Windows has: code pages for raw paths, share modes, the
// read-only attribute, '\' as a separator, drive roots.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/files.h"
#include "host/frame.h"
#include "listing/entries.h"
#include "listing/listing.h"
#include "platform/platform.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/utf8.h"

namespace {

namespace fs = std::filesystem;
using fake::result_blob;
using fake::scratch_dir;
using fake::text_arg;
using support::utf8;
namespace platform = blobdepot::platform;

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string load(const std::string& path, bool* is_null = nullptr) {
  auto arg = text_arg::varying(path);
  result_blob blob;
  blobdepot::file_load(arg.get(), blob.get());
  if (is_null != nullptr) *is_null = blob.is_null();
  return blob.content();
}

int remove_path(const std::string& path) {
  auto arg = text_arg::varying(path);
  return blobdepot::file_remove(arg.get());
}

int store(const std::string& path, const std::string& content) {
  fake::input_blob blob({content});
  auto arg = text_arg::varying(path);
  return blobdepot::file_store(blob.get(), arg.get());
}

// The bytes of `name` in a code page; empty when it cannot hold every
// character of it.
std::string narrow(UINT code_page, const std::wstring& name) {
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, nullptr, 0,
                                    nullptr, &lossy);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, bytes.data(), n, nullptr,
                      &lossy);
  if (lossy || n <= 0) return {};
  bytes.pop_back();
  return bytes;
}

bool valid_utf8(const std::string& bytes) {
  const int flags = MB_ERR_INVALID_CHARS;
  return MultiByteToWideChar(CP_UTF8, flags, bytes.c_str(), -1, nullptr, 0) > 0;
}

// Switches the process's file functions to the OEM code page for a scope.
struct oem_file_apis {
  explicit oem_file_apis(bool on) {
    if (on) SetFileApisToOEM();
  }
  ~oem_file_apis() { SetFileApisToANSI(); }
};

// A name that is not valid UTF-8 reaches the file through the raw path, read
// in the code page the file functions use at the moment of the call: the
// ANSI one, or the OEM one after SetFileApisToOEM.
TEST(Win32RawPath, LoadsAndRemovesInTheFileApisCodePage) {
  const std::wstring name = L"caf\u00e9 \u00fcber.txt";
  struct mode_case {
    const char* label;
    bool oem;
  };
  for (const mode_case& m : {mode_case{"ANSI", false}, mode_case{"OEM", true}}) {
    SCOPED_TRACE(m.label);
    scratch_dir dir;
    const fs::path file = dir.path / name;
    const std::string base = utf8(dir.path) + "\\";
    const oem_file_apis apis(m.oem);
    ASSERT_EQ(AreFileApisANSI() == FALSE, m.oem);
    const std::string own = narrow(AreFileApisANSI() ? CP_ACP : CP_OEMCP, name);
    const std::string other = narrow(AreFileApisANSI() ? CP_OEMCP : CP_ACP, name);
    if (own.empty() || valid_utf8(own)) GTEST_SKIP() << "code page cannot show the case";

    write_file(file, "content");
    bool is_null = true;
    // The other code page's bytes name another file, which is not there.
    if (!other.empty() && other != own) {
      EXPECT_EQ(load(base + other, &is_null), "");
      EXPECT_TRUE(is_null);
      EXPECT_EQ(remove_path(base + other), -1);
      EXPECT_TRUE(fs::exists(file));
    }
    EXPECT_EQ(load(base + own, &is_null), "content");
    EXPECT_FALSE(is_null);
    // The UTF-8 name still wins whatever the code page.
    EXPECT_EQ(load(utf8(file)), "content");
    EXPECT_EQ(remove_path(base + own), 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(remove_path(base + own), -1);
  }
}

TEST(Win32Remove, ReadOnlyFileStaysAndStaysReadOnly) {
  scratch_dir dir;
  const fs::path file = dir.path / "locked.txt";
  write_file(file, "keep");
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(remove_path(utf8(file)), -1);
  EXPECT_TRUE(fs::exists(file));
  const DWORD attributes = GetFileAttributesW(file.c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(load(utf8(file)), "keep");
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32Remove, DirectoryIsNeverRemoved) {
  scratch_dir dir;
  for (const char* name : {"empty", "full"}) {
    fs::create_directory(dir.path / name);
    EXPECT_EQ(remove_path(utf8(dir.path / name)), -1) << name;
    EXPECT_EQ(remove_path(utf8(dir.path / name) + "\\"), -1) << name;
    EXPECT_TRUE(fs::is_directory(dir.path / name)) << name;
    write_file(dir.path / "full" / "inside.txt", "x");
  }
}

// Another program's handle that shares reading and writing (as the
// library's own opens do) but not deletion.
struct held_file {
  HANDLE handle;
  held_file(const fs::path& p, DWORD share)
      : handle(CreateFileW(p.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~held_file() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  held_file(const held_file&) = delete;
  held_file& operator=(const held_file&) = delete;
};

TEST(Win32Sharing, FileHeldByAnotherReaderIsNotRemovedButLoadsAndStores) {
  scratch_dir dir;
  const fs::path file = dir.path / "shared.txt";
  write_file(file, "first");
  {
    const held_file reader(file, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(reader.handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(remove_path(utf8(file)), -1);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(load(utf8(file)), "first");
    EXPECT_EQ(store(utf8(file), "second, longer"), 0);
    EXPECT_EQ(load(utf8(file)), "second, longer");
  }
  EXPECT_EQ(remove_path(utf8(file)), 0);
  EXPECT_FALSE(fs::exists(file));
}

TEST(Win32Sharing, FileHeldWithoutSharingReadCannotBeLoadedOrStored) {
  scratch_dir dir;
  const fs::path file = dir.path / "exclusive.txt";
  write_file(file, "mine");
  const held_file owner(file, 0);
  ASSERT_NE(owner.handle, INVALID_HANDLE_VALUE);
  bool is_null = false;
  load(utf8(file), &is_null);
  EXPECT_TRUE(is_null);
  EXPECT_EQ(store(utf8(file), "theirs"), EACCES);
  EXPECT_EQ(remove_path(utf8(file)), -1);
}

// A load shares deletion: the file is removed under it (then gone, or
// pending until the load closes it), and the load reads the old bytes
// whole. While a store holds the file, deleting it fails: a store's open
// does not share deletion.
TEST(Win32Sharing, FileIsRemovedUnderALoadNotUnderAStore) {
  scratch_dir dir;
  const fs::path file = dir.path / "busy.bin";
  struct probe {
    std::string path;
    std::vector<int> removals;
    std::string received;
  };

  write_file(file, std::string(10000, 'z'));
  probe during_load{utf8(file), {}, {}};
  blobdepot::BLOBCALLBACK result{};
  result.blob_handle = &during_load;
  result.blob_put_segment = [](void* h, const unsigned char* buf, std::uint16_t len) {
    auto* p = static_cast<probe*>(h);
    p->received.append(reinterpret_cast<const char*>(buf), len);
    p->removals.push_back(remove_path(p->path));
  };
  auto arg = text_arg::varying(utf8(file));
  blobdepot::file_load(arg.get(), &result);
  // The first removal succeeds; what the next ones meet (a deletion
  // pending until the load closes the file) is the system's to answer.
  ASSERT_EQ(during_load.removals.size(), 3u);
  EXPECT_EQ(during_load.removals.front(), 0);
  EXPECT_EQ(during_load.received, std::string(10000, 'z'));
  EXPECT_FALSE(fs::exists(file));

  probe during_store{utf8(file), {}, {}};
  blobdepot::BLOBCALLBACK input{};
  input.blob_handle = &during_store;
  input.blob_max_segment = 4;
  input.blob_get_segment = [](void* h, unsigned char* buf, std::uint16_t, std::uint16_t* got) -> std::int16_t {
    auto* p = static_cast<probe*>(h);
    p->removals.push_back(remove_path(p->path));
    if (p->removals.size() > 2) return 0;
    std::memcpy(buf, "abcd", 4);
    *got = 4;
    return 1;
  };
  EXPECT_EQ(blobdepot::file_store(&input, arg.get()), 0);
  EXPECT_EQ(during_store.removals, (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(read_file(file), "abcdabcd");
}

// Which levels of a chain exist, relative to the scratch folder.
std::vector<std::string> levels(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    found.push_back(e.path().lexically_relative(root).generic_string() + (e.is_directory() ? "/" : ""));
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(Win32MakeDirs, BackslashSeparatesLevelsAfterSlash) {
  struct chain_case {
    std::wstring path;
    int error;  // 0: made
    std::vector<std::string> after;
  };
  const chain_case cases[] = {
      // '/' is looked for first: the parent of a/b\c\d is a, whose child on
      // the way back down is the whole of b\c\d, one level too deep.
      {L"a/b\\c\\d", ENOENT, {"a/"}},
      {L"x\\y\\z", 0, {"x/", "x/y/", "x/y/z/"}},
      {L"p\\q/r", 0, {"p/", "p/q/", "p/q/r/"}},
      // The last level exists by the second attempt, made by the one
      // before: a directory there counts as made.
      {L"s\\t\\", 0, {"s/", "s/t/"}},
  };
  for (const chain_case& c : cases) {
    scratch_dir dir;
    std::wstring full = dir.path.wstring() + L"\\" + c.path;
    const std::wstring before = full;
    EXPECT_EQ(blobdepot::make_dirs(full.data(), full.size()), c.error) << utf8(c.path);
    EXPECT_EQ(full, before);
    EXPECT_EQ(levels(dir.path), c.after) << utf8(c.path);
  }
}

TEST(Win32Store, CreatesParentsSeparatedByEitherKind) {
  struct store_case {
    std::string path;
    std::vector<std::string> after;
  };
  const store_case cases[] = {
      {"d1\\d2\\f.bin", {"d1/", "d1/d2/", "d1/d2/f.bin"}},
      {"d1/d2\\f.bin", {"d1/", "d1/d2/", "d1/d2/f.bin"}},
      {"d1\\d2/f.bin", {"d1/", "d1/d2/", "d1/d2/f.bin"}},
  };
  for (const store_case& c : cases) {
    scratch_dir dir;
    const std::string path = utf8(dir.path) + "\\" + c.path;
    EXPECT_EQ(store(path, "data"), 0) << c.path;
    EXPECT_EQ(levels(dir.path), c.after) << c.path;
    EXPECT_EQ(read_file(dir.path / "d1" / "d2" / "f.bin"), "data") << c.path;
  }
}

struct line {
  std::string kind, size, mtime, name;
  bool operator==(const line&) const = default;
};

std::vector<line> list(const std::string& path) {
  auto arg = text_arg::varying(path);
  result_blob blob;
  blobdepot::file_list(arg.get(), blob.get());
  EXPECT_FALSE(blob.is_null()) << path;
  std::vector<line> lines;
  for (const std::string& s : blob.segments) {
    line l;
    std::size_t at = 0;
    for (std::string* field : {&l.kind, &l.size, &l.mtime}) {
      const std::size_t tab = s.find('\t', at);
      *field = s.substr(at, tab - at);
      at = tab + 1;
    }
    EXPECT_EQ(s.back(), '\n');
    l.name = s.substr(at, s.size() - at - 1);
    lines.push_back(l);
  }
  std::sort(lines.begin(), lines.end(), [](const line& a, const line& b) { return a.name < b.name; });
  return lines;
}

TEST(Win32List, TrailingBackslashAndNamesOutsideTheAnsiCodePage) {
  scratch_dir dir;
  // Omega and the CJK name have no place in the ANSI code page; the emoji
  // takes a surrogate pair.
  const std::wstring names[] = {L"\u03a9mega.txt", L"\u65e5\u672c.txt", L"\U0001F600.txt"};
  for (const auto& n : names) write_file(dir.path / n, "0123456789");
  fs::create_directory(dir.path / "sub");
  const std::string now = std::to_string(std::time(nullptr));

  const std::string base = utf8(dir.path);
  const std::vector<line> lines = list(base);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (line{"d", lines[0].size, lines[0].mtime, "sub"}));
  const std::string expected[] = {"\xCE\xA9mega.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xF0\x9F\x98\x80.txt"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i + 1].kind, "f");
    EXPECT_EQ(lines[i + 1].size, "10");
    EXPECT_EQ(lines[i + 1].name, expected[i]);
    // Seconds since 1970, not a local time and not Windows' 100 ns ticks.
    EXPECT_LE(std::abs(std::stoll(lines[i + 1].mtime) - std::stoll(now)), 60) << lines[i + 1].mtime;
  }
  for (const char* suffix : {"\\", "\\\\", "/\\", "\\/"}) {
    EXPECT_EQ(list(base + suffix), lines) << suffix;
  }
}

// Every spelling of a folder lists it: trailing separators of either kind,
// and a drive's root.
TEST(Win32Listing, TrailingSeparatorsAndRoots) {
  scratch_dir dir;
  write_file(dir.path / "only.txt", "x");
  const std::wstring base = dir.path.wstring();
  for (const std::wstring& path : {base, base + L"\\", base + L"/\\/", std::wstring(L"C:/"), std::wstring(L"C:\\"),
                                   std::wstring(L"\\"), std::wstring(L"/")}) {
    blobdepot::entry_cursor cursor;
    ASSERT_EQ(cursor.open(path.c_str()), 0) << utf8(path);
    blobdepot::entry_row row;
    bool more = false;
    bool found = false;
    while (cursor.next(row, more) == 0 && more) {
      found = found || std::string(row.name, row.name_length) == "only.txt";
    }
    EXPECT_EQ(found, path.rfind(base, 0) == 0) << utf8(path);
  }
}

// Sizes are 64 bits wide; a folder is one with or without trailing
// separators, and so is a drive's root.
TEST(Win32Status, SizesKindsAndTrailingSeparators) {
  scratch_dir dir;
  const fs::path file = dir.path / "big.bin";
  write_file(file, "");
  platform::file_status status{};
  for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{2147483648}, std::uint64_t{5} << 30}) {
    fake::set_size(file, size);
    ASSERT_EQ(platform::query_status(platform::spot{nullptr, file.c_str()}, status), 0) << size;
    EXPECT_EQ(status.size, size);
    EXPECT_EQ(status.kind, platform::file_kind::regular);
  }
  fake::set_size(file, 0);

  for (const wchar_t* suffix : {L"", L"\\", L"/", L"\\\\"}) {
    status = {};
    EXPECT_EQ(platform::query_status(platform::spot{nullptr, (dir.path.wstring() + suffix).c_str()}, status), 0) << utf8(suffix);
    EXPECT_EQ(status.kind, platform::file_kind::folder) << utf8(suffix);
  }
  for (const wchar_t* root : {L"C:/", L"C:\\"}) {
    status = {};
    EXPECT_EQ(platform::query_status(platform::spot{nullptr, root}, status), 0) << utf8(root);
    EXPECT_EQ(status.kind, platform::file_kind::folder) << utf8(root);
  }
  EXPECT_EQ(platform::query_status(platform::spot{nullptr, (dir.path / "missing").c_str()}, status), ENOENT);
}

TEST(Win32Status, TimesInSecondsSince1970BeforeAndAfter) {
  scratch_dir dir;
  const fs::path file = dir.path / "t.txt";
  write_file(file, "x");
  struct time_case {
    std::int64_t set, seen;
  };
  for (const time_case& c : {time_case{0, 0}, time_case{1700000000, 1700000000},
                             time_case{2208988800, 2208988800}, time_case{-2 * 86400, -2 * 86400}}) {
    fake::set_mtime(file, c.set);
    platform::file_status status{};
    ASSERT_EQ(platform::query_status(platform::spot{nullptr, file.c_str()}, status), 0) << c.set;
    EXPECT_EQ(status.mtime, c.seen) << c.set;
    EXPECT_EQ(status.mtime_ns, 0u) << c.set;
  }
}

// The status of a link is that of what it names.
TEST(Win32Status, FollowsLinks) {
  scratch_dir dir;
  write_file(dir.path / "target.txt", "12345");
  fs::create_directory(dir.path / "sub");
  // Windows lets only some accounts make links, and Wine 8 reports success
  // but makes none.
  const fs::path file_link = dir.path / "file-link";
  if (!CreateSymbolicLinkW(file_link.c_str(), (dir.path / "target.txt").c_str(), 0) ||
      GetFileAttributesW(file_link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "cannot make symbolic links here";
  }
  ASSERT_TRUE(CreateSymbolicLinkW((dir.path / "dir-link").c_str(), (dir.path / "sub").c_str(),
                                  SYMBOLIC_LINK_FLAG_DIRECTORY));

  platform::file_status status{};
  ASSERT_EQ(platform::query_status(platform::spot{nullptr, (dir.path / "file-link").c_str()}, status), 0);
  EXPECT_EQ(status.size, 5u);
  EXPECT_EQ(status.kind, platform::file_kind::regular);
  ASSERT_EQ(platform::query_status(platform::spot{nullptr, (dir.path / "dir-link").c_str()}, status), 0);
  EXPECT_EQ(status.kind, platform::file_kind::folder);
}

TEST(Win32Open, DirectoryIsNeitherLoadedNorReplaced) {
  scratch_dir dir;
  platform::file* f = nullptr;
  EXPECT_EQ(platform::file_open(platform::spot{nullptr, dir.path.c_str()}, platform::open_mode::read, f), EACCES);
  EXPECT_EQ(f, nullptr);
  bool is_null = false;
  load(utf8(dir.path), &is_null);
  EXPECT_TRUE(is_null);
  EXPECT_EQ(store(utf8(dir.path), "x"), EACCES);
  EXPECT_TRUE(fs::is_directory(dir.path));
}

// Which failures of an open name nothing, so that the raw spelling may be
// tried, and which come from a file that exists and refused.
TEST(Win32Open, FailuresThatNameNothing) {
  scratch_dir dir;
  write_file(dir.path / "held.txt", "x");
  write_file(dir.path / "plain.txt", "x");
  const held_file owner(dir.path / "held.txt", 0);
  ASSERT_NE(owner.handle, INVALID_HANDLE_VALUE);
  struct open_case {
    std::wstring path;
    platform::open_mode mode;
    bool names_nothing;
  };
  const std::wstring base = dir.path.wstring() + L"\\";
  const open_case cases[] = {
      {base + L"missing.txt", platform::open_mode::read, true},
      {base + L"no\\such\\folder.txt", platform::open_mode::write, true},
      {base + L"a<b>.txt", platform::open_mode::read, true},
      {L"Q:\\nowhere.txt", platform::open_mode::read, true},
      {base + L"held.txt", platform::open_mode::read, false},
      {base + L"held.txt", platform::open_mode::write, false},
      {base + L"plain.txt\\inside", platform::open_mode::read, true},
      {dir.path.wstring(), platform::open_mode::read, false},
  };
  for (const open_case& c : cases) {
    platform::file* f = nullptr;
    const int error = platform::file_open(platform::spot{nullptr, c.path.c_str()}, c.mode, f);
    EXPECT_NE(error, 0) << utf8(c.path);
    EXPECT_EQ(f, nullptr) << utf8(c.path);
    EXPECT_EQ(platform::names_nothing(error), c.names_nothing) << utf8(c.path) << " " << error;
  }
  // The read-only attribute refuses a deletion of a file that exists.
  ASSERT_TRUE(SetFileAttributesW((dir.path / "plain.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  const int error = platform::remove_file(platform::spot{nullptr, (dir.path / "plain.txt").c_str()});
  EXPECT_EQ(error, EACCES);
  EXPECT_FALSE(platform::names_nothing(error));
  SetFileAttributesW((dir.path / "plain.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A store's open empties an existing file only once it is known to be a
// disk file: the open of a file that then fails leaves it whole.
TEST(Win32Open, WriteOpenTruncatesOnlyDiskFilesItOpened) {
  scratch_dir dir;
  const fs::path file = dir.path / "keep.txt";
  write_file(file, "twelve bytes");
  platform::file* f = nullptr;
  ASSERT_EQ(platform::file_open(platform::spot{nullptr, file.c_str()}, platform::open_mode::write, f), 0);
  EXPECT_EQ(fs::file_size(file), 0u);
  ASSERT_EQ(platform::file_write(f, "new", 3), 0);
  EXPECT_EQ(platform::file_close(f), 0);
  EXPECT_EQ(read_file(file), "new");

  // The null device takes a write and discards it; a read of it is refused.
  for (const wchar_t* nul : {L"NUL", L"\\\\.\\NUL"}) {
    ASSERT_EQ(platform::file_open(platform::spot{nullptr, nul}, platform::open_mode::write, f), 0) << utf8(nul);
    EXPECT_EQ(platform::file_write(f, "gone", 4), 0);
    EXPECT_EQ(platform::file_close(f), 0);
    EXPECT_EQ(platform::file_open(platform::spot{nullptr, nul}, platform::open_mode::read, f), platform::refused_kind_error()) << utf8(nul);
    EXPECT_EQ(f, nullptr);
  }
}

// Each entry's numbers come from the search itself, whatever its name; a
// folder path's trailing spaces and dots go as they do for an open.
TEST(Win32Enumeration, EntriesCarryTheirOwnNumbers) {
  scratch_dir dir;
  const std::wstring literal = L"\\\\?\\" + dir.path.wstring();
  struct made {
    std::wstring name;
    std::uint64_t size;
  };
  // Names that an ordinary path cannot spell: made through the literal form.
  const made files[] = {{L"tr", 2}, {L"tr ", 3}, {L"dot.", 4}, {L"nul.txt", 5}, {L"com1", 6}, {L"big", std::uint64_t{5} << 30}};
  // Removed by the same form, before the scratch folder's own clean-up,
  // which could not spell them.
  struct literal_files {
    const std::wstring& folder;
    const made (&files)[6];
    ~literal_files() {
      for (const made& m : files) DeleteFileW((folder + L"\\" + m.name).c_str());
    }
  } cleanup{literal, files};
  for (const made& m : files) {
    const HANDLE h = CreateFileW((literal + L"\\" + m.name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << utf8(m.name);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(m.size);
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    CloseHandle(h);
  }
  for (const std::wstring& folder : {dir.path.wstring(), literal, dir.path.wstring() + L"  ..",
                                     dir.path.wstring() + L"/"}) {
    platform::enumeration* e = nullptr;
    platform::enum_entry entry{};
    ASSERT_EQ(platform::enum_start(platform::spot{nullptr, folder.c_str()}, e, entry), 0) << utf8(folder);
    std::vector<made> seen;
    bool more = true;
    while (more) {
      if (entry.name != std::wstring(L".") && entry.name != std::wstring(L"..")) {
        EXPECT_TRUE(entry.status_known) << utf8(entry.name);
        platform::file_status status{};
        EXPECT_EQ(platform::entry_status(e, entry, status), 0);
        EXPECT_EQ(status.size, entry.status.size);
        seen.push_back({entry.name, entry.status.size});
      }
      ASSERT_EQ(platform::enum_advance(e, entry, more), 0);
    }
    platform::enum_stop(e);
    std::sort(seen.begin(), seen.end(), [](const made& a, const made& b) { return a.name < b.name; });
    ASSERT_EQ(seen.size(), std::size(files)) << utf8(folder);
    std::vector<made> want(std::begin(files), std::end(files));
    std::sort(want.begin(), want.end(), [](const made& a, const made& b) { return a.name < b.name; });
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(utf8(seen[i].name), utf8(want[i].name)) << utf8(folder);
      EXPECT_EQ(seen[i].size, want[i].size) << utf8(want[i].name) << " in " << utf8(folder);
    }
  }
}

// A level is made by the spelling a longer path passes through: "dir "
// keeps its space, and once it stands it counts as made (the status query
// would read "dir"). A plain name that stands answers EEXIST, as on POSIX,
// and the caller confirms it is a folder.
TEST(Win32MakeDirectory, LevelsKeepTheirTrailingSpaces) {
  scratch_dir dir;
  const std::wstring base = dir.path.wstring() + L"\\";
  const std::wstring spaced = L"\\\\?\\" + base + L"dir ";
  EXPECT_EQ(platform::make_folder(platform::spot{nullptr, (base + L"dir ").c_str()}), 0);
  EXPECT_EQ(platform::make_folder(platform::spot{nullptr, (base + L"dir ").c_str()}), 0);
  EXPECT_NE(GetFileAttributesW(spaced.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(fs::exists(dir.path / "dir"));
  EXPECT_EQ(platform::make_folder(platform::spot{nullptr, (base + L"plain").c_str()}), 0);
  EXPECT_EQ(platform::make_folder(platform::spot{nullptr, (base + L"plain").c_str()}), EEXIST);
  write_file(dir.path / "file", "x");
  EXPECT_EQ(platform::make_folder(platform::spot{nullptr, (base + L"file").c_str()}), EEXIST);
  // A name no file system takes says so before the system is asked.
  EXPECT_EQ(platform::make_folder(platform::spot{nullptr, (base + std::wstring(256, L'n')).c_str()}), ENAMETOOLONG);
  platform::file* f = nullptr;
  EXPECT_EQ(platform::file_open(platform::spot{nullptr, (base + std::wstring(256, L'n')).c_str()}, platform::open_mode::write, f), ENAMETOOLONG);
  EXPECT_TRUE(platform::names_nothing(ENAMETOOLONG));
  RemoveDirectoryW(spaced.c_str());
}

// The stored name of what a spelling reaches; none for a drive's root.
TEST(Win32StoredName, WhatTheFileSystemKeeps) {
  scratch_dir dir;
  write_file(dir.path / "Mixed.txt", "x");
  const std::wstring base = dir.path.wstring() + L"\\";
  struct name_case {
    std::wstring path, name;
  };
  const name_case cases[] = {
      {base + L"mixed.txt", L"Mixed.txt"},   {base + L"MIXED.TXT. .", L"Mixed.txt"},
      {base + L"Mixed.txt\\.", L"Mixed.txt"}, {L"\\\\?\\" + base + L"mixed.txt", L"Mixed.txt"},
      {base + L".", dir.path.filename().wstring()},
  };
  for (const name_case& c : cases) {
    wchar_t name[platform::entry_name_units];
    ASSERT_EQ(platform::stored_name(platform::spot{nullptr, c.path.c_str()}, name), 0) << utf8(c.path);
    EXPECT_EQ(std::wstring(name), c.name) << utf8(c.path);
  }
  wchar_t name[platform::entry_name_units];
  EXPECT_NE(platform::stored_name(platform::spot{nullptr, L"C:\\"}, name), 0);
  EXPECT_NE(platform::stored_name(platform::spot{nullptr, (base + L"Mixed.tx?").c_str()}, name), 0);
  EXPECT_NE(platform::stored_name(platform::spot{nullptr, (base + L"missing").c_str()}, name), 0);
}

// A lone separator is the current drive's root, not the start of a
// network name: its entries are those of "C:\".
TEST(Win32Enumeration, LoneSeparatorIsTheDriveRoot) {
  const fs::path saved = fs::current_path();
  fs::current_path(L"C:\\");
  std::vector<std::wstring> names[2];
  const wchar_t* folders[] = {L"\\", L"C:\\"};
  for (int i = 0; i < 2; ++i) {
    platform::enumeration* e = nullptr;
    platform::enum_entry entry{};
    ASSERT_EQ(platform::enum_start(platform::spot{nullptr, folders[i]}, e, entry), 0) << i;
    bool more = true;
    while (more) {
      names[i].push_back(entry.name);
      ASSERT_EQ(platform::enum_advance(e, entry, more), 0);
    }
    platform::enum_stop(e);
    std::sort(names[i].begin(), names[i].end());
  }
  fs::current_path(saved);
  EXPECT_FALSE(names[0].empty());
  EXPECT_EQ(names[0], names[1]);
}

}  // namespace

#endif  // _WIN32
