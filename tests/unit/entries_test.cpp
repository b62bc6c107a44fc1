// A folder's entries as rows, and one path's status as a row, over real
// folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "files/names.h"
#include "listing/entries.h"
#include "platform/fault.h"
#include "support/files.h"
#include "support/utf8.h"

namespace {

namespace fs = std::filesystem;
using blobdepot::entry_cursor;
using blobdepot::entry_row;
using blobdepot::platform::fault_arm;
using blobdepot::platform::fault_calls;
using blobdepot::platform::fault_op;
using blobdepot::platform::fault_reset;
using blobdepot::platform::path_char;
using fake::file_time;
using fake::make_file;
using fake::scratch_dir;
using fake::time_1960;
using fake::time_2040;
using support::utf8;

// 5 × 2^30 = 5368709120 bytes, more than 32 bits hold, so a size is only right if it is carried in
// 64 bits.
constexpr std::uint64_t five_gib = 5ull << 30;

// A comparable summary of an entry_row: its kind letter, whether its status is known, and its size
// and modification time. The defaulted == lets whole maps of rows be compared at once.
struct row {
  char kind;
  bool known;
  std::uint64_t size;
  std::int64_t mtime;
  bool operator==(const row&) const = default;
};

// Prints a row in gtest failure messages; an unknown row shows no numbers.
std::ostream& operator<<(std::ostream& out, const row& r) {
  return out << r.kind << (r.known ? " size " + std::to_string(r.size) + " time " + std::to_string(r.mtime)
                                   : std::string(" unknown"));
}

// The row's name is counted by name_length, not zero-terminated, so the string is built from both
// fields.
std::string name_of(const entry_row& r) { return std::string(r.name, r.name_length); }
// A time that is not known shows as no_time.
constexpr std::int64_t no_time = INT64_MIN;
// For an unknown status, mtime is replaced by no_time, but size is taken as given. An unknown row
// therefore equals unknown() only if its size is 0.
row row_of(const entry_row& r) { return {r.kind, r.status_known, r.size, r.status_known ? r.mtime : no_time}; }
row known(char kind, std::uint64_t size, std::int64_t mtime) { return {kind, true, size, mtime}; }
row unknown(char kind) { return {kind, false, 0, no_time}; }

constexpr std::int64_t seen_1960 = time_1960;

fs::path::string_type native(const fs::path& p) { return p.native(); }

// The outcome of listing one folder: the result of open and, when the walk stopped on an error,
// broken with that error.
struct listing {
  int open_error = 0;
  bool broken = false;
  int error = 0;
  std::map<std::string, row> rows;  // by UTF-8 name
  std::size_t count = 0;            // rows given, duplicates included
};

// Opens a cursor and calls next until more turns false or an error comes back. Rows are keyed by
// name, so a repeated name overwrites its earlier row; count exposes that.
listing list(const fs::path& folder) {
  const auto path = native(folder);
  listing out;
  entry_cursor cursor;
  out.open_error = cursor.open(path.c_str());
  if (out.open_error != 0) return out;
  entry_row r;
  for (;;) {
    bool more = false;
    // next returns an error code and sets more; 0 with more false is the normal end.
    out.error = cursor.next(r, more);
    if (out.error != 0) {
      out.broken = true;
      break;
    }
    if (!more) break;
    out.rows[name_of(r)] = row_of(r);
    ++out.count;
  }
  return out;
}

TEST(Entries, EveryKindSizeAndTimeOfAFolder) {
  scratch_dir dir;
  make_file(dir.path / "a.txt", "0123456789");
  make_file(dir.path / ".profile", "");
  make_file(dir.path / "y2040", "later", time_2040);
  make_file(dir.path / "y1960", "earlier", time_1960);
  make_file(dir.path / "sparse", "");
  fake::set_size(dir.path / "sparse", five_gib);
  fake::set_mtime(dir.path / "sparse", file_time);
  fs::create_directory(dir.path / "sub");
  fake::set_mtime(dir.path / "sub", file_time);
  // Folders get their expected rows from the listing below, since their size depends on the file
  // system.
  std::vector<std::string> folders{"sub"};
  std::map<std::string, row> expected{
      {"a.txt", known('f', 10, file_time)},
      {".profile", known('f', 0, file_time)},
      {"y2040", known('f', 5, time_2040)},
      {"y1960", known('f', 7, seen_1960)},
      {"sparse", known('f', five_gib, file_time)},
  };
#if !defined(_WIN32)
  make_file(dir.path / "tab\there", "x");
  make_file(dir.path / "line\nfeed", "xy");
  make_file(dir.path / "caf\xe9", "xyz");  // Latin-1, not UTF-8
  fs::create_directory_symlink("sub", dir.path / "link-to-dir");
  folders.push_back("link-to-dir");
  fs::create_symlink("a.txt", dir.path / "link-to-file");
  fs::create_symlink("nowhere", dir.path / "dangling");
  // A link to itself cannot be followed, so, like the dangling link, it is expected as unknown
  // with kind 'l'.
  fs::create_symlink("loop", dir.path / "loop");
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  fake::set_mtime(dir.path / "fifo", file_time);
  expected.insert({{"tab\there", known('f', 1, file_time)},
                   {"line\nfeed", known('f', 2, file_time)},
                   {"caf\xef\xbf\xbd", known('f', 3, file_time)},
                   {"link-to-file", known('f', 10, file_time)},  // the target's status
                   {"dangling", unknown('l')},
                   {"loop", unknown('l')},
                   {"fifo", known('p', 0, file_time)}});
#endif
  const listing got = list(dir.path);
  ASSERT_EQ(got.open_error, 0);
  EXPECT_FALSE(got.broken);
  EXPECT_EQ(got.count, got.rows.size()) << "a name given twice";

  // Folders: their size is whatever the file system says; never . or ..
  for (const auto& name : folders) {
    auto at = got.rows.find(name);
    ASSERT_NE(at, got.rows.end()) << name;
    EXPECT_EQ(at->second.kind, 'd') << name;
    EXPECT_TRUE(at->second.known) << name;
    EXPECT_EQ(at->second.mtime, file_time) << name;
    // The folder's own row becomes its expectation, so the map comparison below checks only that
    // it is present with kind 'd', a known status and file_time, not its size.
    expected[name] = at->second;
  }
  EXPECT_EQ(got.rows.count("."), 0u);
  EXPECT_EQ(got.rows.count(".."), 0u);
  EXPECT_EQ(got.rows, expected);
}

// A replacement's temporary files (".blobdepot-" and 16 lower-case hex
// digits) are no documents: left out of the rows, and removed once
// unchanged for over an hour (file_time lies years back); a name like them
// but not one (upper-case digits, one too few or too many), and a folder
// of that name, are listed as any other.
TEST(Entries, ReplacementLeftoversAreLeftOutAndStaleOnesRemoved) {
  scratch_dir dir;
  const fs::path folder = dir / "docs";
  fs::create_directory(folder);
  make_file(folder / "doc.txt", "doc");
  make_file(folder / ".blobdepot-fedcba9876543210", "stale");  // at file_time, years ago
  {
    // Written through ofstream, so its time is now, not file_time; a file this fresh must be kept.
    std::ofstream(folder / ".blobdepot-0123456789abcdef") << "fresh";  // now
  }
  // Each name misses the pattern in one way: upper-case digits, 15 digits, 17 digits, letters that
  // are not hex, or no leading dot.
  const char* listed[] = {".blobdepot-00000000000000AB", ".blobdepot-0123456789abcde", ".blobdepot-0123456789abcdef0",
                          ".blobdepot-notes", "blobdepot-0123456789abcdef"};
  for (const char* name : listed) make_file(folder / name, "a document");
  // A folder whose name fits the pattern exactly is still listed, so a name alone does not make an
  // entry a leftover.
  fs::create_directory(folder / ".blobdepot-aaaaaaaaaaaaaaaa");
  const listing l = list(folder);
  ASSERT_EQ(l.open_error, 0);
  std::vector<std::string> names;
  for (const auto& [name, r] : l.rows) names.push_back(name);
  std::vector<std::string> expected = {"doc.txt", ".blobdepot-aaaaaaaaaaaaaaaa"};
  for (const char* name : listed) expected.push_back(name);
  // names comes from a std::map and is already in sorted order, so expected is sorted to match.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_FALSE(fs::exists(folder / ".blobdepot-fedcba9876543210")) << "the stale leftover stayed";
  EXPECT_TRUE(fs::exists(folder / ".blobdepot-0123456789abcdef")) << "a running call's file was removed";
}

TEST(Entries, NanosecondsOfTheTimeAreKept) {
  scratch_dir dir;
  make_file(dir.path / "f", "x");
  using namespace std::chrono;
  // Setting the time to now gives the file a time with a sub-second part to carry through.
  fs::last_write_time(dir.path / "f", fs::file_time_type::clock::now());
  const auto path = native(dir.path);
  entry_cursor cursor;
  ASSERT_EQ(cursor.open(path.c_str()), 0);
  entry_row r;
  bool more = false;
  ASSERT_EQ(cursor.next(r, more), 0);
  ASSERT_TRUE(more);
  // The expected value is read back from the file system, not taken from now(), since the stored
  // time may be coarser than the clock.
  const auto since_epoch = fs::last_write_time(dir.path / "f").time_since_epoch();
  // In C++, % of a negative count is negative. Adding 1000000000 and taking % again maps it into
  // 0..999999999, e.g. -300 becomes 999999700.
  const auto ns = duration_cast<nanoseconds>(since_epoch).count() % 1000000000;
  // Windows keeps 100 ns ticks; both keep more than whole seconds.
  EXPECT_EQ(static_cast<long long>(r.mtime_ns), (ns + 1000000000) % 1000000000);
}

TEST(Entries, FoldersThatGiveNoRows) {
  scratch_dir dir;
  make_file(dir.path / "file", "x");
  fs::create_directory(dir.path / "empty");
  struct {
    const char* name;
    bool opens;
  } cases[] = {{"empty", true}, {"missing", false}, {"file", false}};
  for (const auto& c : cases) {
    const listing got = list(dir.path / c.name);
    // An empty folder may open (POSIX: . and ..) or say ENOENT (Windows).
    if (!c.opens) {
      // For missing and file, only a nonzero error is required, not a particular code.
      EXPECT_NE(got.open_error, 0) << c.name;
    }
    EXPECT_TRUE(got.rows.empty()) << c.name;
    EXPECT_FALSE(got.broken) << c.name;
  }
}

TEST(Entries, TrailingSeparatorsListTheSameFolder) {
  scratch_dir dir;
  make_file(dir.path / "a", "1");
  make_file(dir.path / "b", "22");
  const listing plain = list(dir.path);
  // Three native separators are appended, and the rows must match those of the bare path.
  const listing trailing = list(dir.path.native() + fs::path::string_type(3, fs::path::preferred_separator));
  EXPECT_EQ(plain.rows.size(), 2u);
  EXPECT_EQ(plain.rows, trailing.rows);
}

// No limit of the listing lines' own on the folder's path.
TEST(Entries, FoldersFarBelowTheRootAreListed) {
  scratch_dir dir;
  // 600 bytes is past the 257-byte limit that dir_reader keeps for its own paths in its tests.
  const fs::path deep = fake::nested_dir(dir.path, 600);
  make_file(deep / "inside", "1234");
  const listing got = list(deep);
  ASSERT_EQ(got.open_error, 0);
  EXPECT_EQ(got.rows, (std::map<std::string, row>{{"inside", known('f', 4, file_time)}}));
  // The same file is also reached through decode_names and path_entry, so the status of a single
  // path has no such limit either.
  const std::string path = utf8(deep / "inside");
  blobdepot::owned_names names;
  ASSERT_EQ(blobdepot::decode_names(path.data(), path.size(), true, names), 0);
  entry_row r;
  ASSERT_EQ(blobdepot::path_entry(names.view(), r), 0);
  EXPECT_EQ(row_of(r), known('f', 4, file_time));
}

// Many entries: every one exactly once, across many reads of the system's
// enumeration.
TEST(Entries, ManyEntriesEachOnce) {
  scratch_dir dir;
  constexpr int count = 5000;
  // Each file holds the decimal text of i, so its size is the digit count, e.g. n-1000 is 4 bytes.
  for (int i = 0; i < count; ++i) std::ofstream(dir.path / ("n-" + std::to_string(i)), std::ios::binary) << i;
  const listing got = list(dir.path);
  EXPECT_EQ(got.count, static_cast<std::size_t>(count));
  ASSERT_EQ(got.rows.size(), static_cast<std::size_t>(count));
  // Every 997th index is spot-checked: 0, 997, 1994, 2991, 3988 and 4985.
  for (int i = 0; i < count; i += 997) {
    auto at = got.rows.find("n-" + std::to_string(i));
    ASSERT_NE(at, got.rows.end()) << i;
    EXPECT_EQ(at->second.size, std::to_string(i).size());
  }
}

TEST(Entries, AListingThatBreaksOffSaysSoAndStaysBroken) {
  scratch_dir dir;
  for (int i = 0; i < 10; ++i) make_file(dir.path / ("f" + std::to_string(i)), "x");
  const auto path = native(dir.path);
  // The fault hits the 1st to the 4th advance in turn, so the break comes at different points of
  // the walk.
  for (unsigned nth = 1; nth <= 4; ++nth) {
    fault_reset();
    fault_arm(fault_op::list_advance, nth, EIO);
    entry_cursor cursor;
    ASSERT_EQ(cursor.open(path.c_str()), 0);
    entry_row r;
    std::size_t rows = 0;
    bool more = false;
    int error = 0;
    while ((error = cursor.next(r, more)) == 0 && more) ++rows;
    fault_reset();
    EXPECT_EQ(error, EIO) << nth;
    // Fewer than 10 rows shows that the break cut the walk short and was reported.
    EXPECT_LT(rows, 10u) << nth;
    // No row after the break, and no end that would pass it for complete.
    EXPECT_EQ(cursor.next(r, more), EIO) << nth;
    EXPECT_FALSE(more);
  }
}

TEST(Entries, AFolderThatCannotBeOpenedIsNotBroken) {
  scratch_dir dir;
  const auto path = native(dir.path);
  fault_reset();
  fault_arm(fault_op::list_open, 1, EACCES);
  entry_cursor cursor;
  const int error = cursor.open(path.c_str());
  fault_reset();
  EXPECT_EQ(error, EACCES);
  entry_row r;
  bool more = true;
  // After a failed open, next gives 0 with more false: an empty listing, not a broken one. Only
  // open's result tells the two apart.
  EXPECT_EQ(cursor.next(r, more), 0);
  EXPECT_FALSE(more);
}

// A status that cannot be read: unknown, never zeros passed for numbers;
// the kind says what is still known.
TEST(Entries, FailedStatusQueries) {
#if defined(_WIN32)
  GTEST_SKIP() << "plain entries take their status from the enumeration (see PlainEntriesNeedNoStatusQuery)";
#endif
  struct {
    int error;
    char file_kind;
  } cases[] = {{EACCES, '?'}, {ENOENT, 'l'}, {ELOOP, 'l'}, {EIO, '?'}};
  scratch_dir dir;
  make_file(dir.path / "f", "12345");
  fs::create_directory(dir.path / "d");
  for (const auto& c : cases) {
    fault_reset();
    // Arming the 1st and then the 2nd status call hits a different entry in each listing, whatever
    // order the two entries come in.
    fault_arm(fault_op::status, 1, c.error);
    listing first = list(dir.path);
    fault_reset();
    fault_arm(fault_op::status, 2, c.error);
    listing second = list(dir.path);
    fault_reset();
    // One of the two entries failed in each listing.
    for (auto* got : {&first, &second}) {
      ASSERT_EQ(got->rows.size(), 2u) << c.error;
      const row f = got->rows["f"];
      const row d = got->rows["d"];
      if (!f.known) {
        EXPECT_EQ(f, unknown(c.file_kind)) << c.error;
        EXPECT_TRUE(d.known);
      } else {
        // A folder whose status fails keeps kind 'd', while a file's kind follows the error.
        EXPECT_EQ(d, unknown('d')) << c.error;
        EXPECT_EQ(f, known('f', 5, file_time));
      }
    }
  }
}

#if defined(_WIN32)
// The enumeration's own data give plain files and folders their status:
// listing them opens none of them.
TEST(Entries, PlainEntriesNeedNoStatusQuery) {
  scratch_dir dir;
  make_file(dir.path / "f", "12345");
  make_file(dir.path / "big", "");
  fake::set_size(dir.path / "big", five_gib);
  fs::create_directory(dir.path / "d");
  fault_reset();
  const listing got = list(dir.path);
  // No status call is made at all: size and time come from the enumeration's own data.
  EXPECT_EQ(fault_calls(fault_op::status), 0u);
  EXPECT_EQ(got.rows.at("f"), known('f', 5, file_time));
  EXPECT_EQ(got.rows.at("big").size, five_gib);
}
#endif

// ---- one path --------------------------------------------------------------

struct path_case {
  std::string path;  // UTF-8 bytes, relative to the scratch folder
  bool found;
  std::string name;
  // Compared only when found is true.
  row expected;
};

TEST(PathEntry, TheStatusOfOnePath) {
  scratch_dir dir;
  // From here on, the relative paths in the cases resolve against the scratch folder.
  const fake::working_dir here(dir.path);
  make_file("a.txt", "0123456789");
  make_file("y2040", "later", time_2040);
  make_file("y1960", "earlier", time_1960);
  make_file("sparse", "");
  fake::set_size("sparse", five_gib);
  fake::set_mtime("sparse", file_time);
  fs::create_directory("sub");
  make_file(fs::path("sub") / "inner", "abc");
  fake::set_mtime("sub", file_time);
  std::vector<path_case> cases{
      {"a.txt", true, "a.txt", known('f', 10, file_time)},
      {"y2040", true, "y2040", known('f', 5, time_2040)},
      {"y1960", true, "y1960", known('f', 7, seen_1960)},
      {"sparse", true, "sparse", known('f', five_gib, file_time)},
      {"sub/inner", true, "inner", known('f', 3, file_time)},
      {"missing", false, "", {}},
      {"sub/missing", false, "", {}},
      {"a.txt/below", false, "", {}},
  };
#if !defined(_WIN32)
  fs::create_symlink("a.txt", "link");
  fs::create_symlink("nowhere", "dangling");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  fake::set_mtime("fifo", file_time);
  make_file("caf\xe9", "xyz");
  // A bystander whose name is the lossy decoding of the one above.
  make_file("caf\xef\xbf\xbd", "bystander");
  cases.push_back({"link", true, "link", known('f', 10, file_time)});  // followed
  cases.push_back({"dangling", false, "", {}});
  cases.push_back({"fifo", true, "fifo", known('p', 0, file_time)});
  // Bytes that are not UTF-8 are the name; the row's name shows them as
  // U+FFFD, and the file named by the U+FFFD spelling is not the one read.
  cases.push_back({"caf\xe9", true, "caf\xef\xbf\xbd", known('f', 3, file_time)});
#endif
  for (const auto& c : cases) {
    blobdepot::owned_names names;
    // true keeps a second name where one applies, as SecondNames in the decode tests shows.
    ASSERT_EQ(blobdepot::decode_names(c.path.data(), c.path.size(), true, names), 0);
    ASSERT_TRUE(names.usable()) << c.path;
    entry_row r;
    // path_entry follows links (see the link case) and names the row by the path's last component.
    const int error = blobdepot::path_entry(names.view(), r);
    const bool found = error == 0;
    EXPECT_EQ(found, c.found) << c.path;
    if (!found) {
      // A failed lookup only has to give some nonzero error; no particular code is checked.
      EXPECT_NE(error, 0) << c.path;
      continue;
    }
    EXPECT_EQ(name_of(r), c.name) << c.path;
    EXPECT_EQ(row_of(r), c.expected) << c.path;
  }
}

TEST(PathEntry, NamedByTheLastComponent) {
  scratch_dir dir;
  fs::create_directory(dir.path / "sub");
  fake::set_mtime(dir.path / "sub", file_time);
  const std::string base = utf8(dir.path);
  struct {
    std::string path;
    std::string name;
  } cases[] = {
      {base + "/sub", "sub"},
      {base + "/sub///", "sub"},
#if defined(_WIN32)
      // The name the system keeps for what the spelling reaches.
      {base + "/sub/.", "sub"},
      {base + "/sub/..", utf8(dir.path.filename())},
      {base + "/SUB. .", "sub"},
      {"C:/", "C:"},
#else
      {base + "/sub/.", "."},
      {base + "/sub/..", ".."},
      {"/", "/"},
      {"//", "/"},
#endif
  };
  // On POSIX, the name is the last component as spelled, "." and ".." included, and a path of only
  // separators is named "/". On Windows, it is the name the system reports for what the path
  // reaches.
  for (const auto& c : cases) {
    blobdepot::owned_names names;
    ASSERT_EQ(blobdepot::decode_names(c.path.data(), c.path.size(), true, names), 0);
    entry_row r;
    ASSERT_EQ(blobdepot::path_entry(names.view(), r), 0) << c.path;
    EXPECT_EQ(name_of(r), c.name) << c.path;
    // Every case reaches a folder, so the kind is 'd' whatever the name.
    EXPECT_EQ(r.kind, 'd') << c.path;
  }
}

}  // namespace
