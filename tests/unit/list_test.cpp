// Listing a directory into a result blob, and the lines it is made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/frame.h"
#include "listing/listing.h"
#include "platform/fault.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/utf8.h"

namespace {

namespace fs = std::filesystem;
using blobdepot::platform::path_char;
using blobdepot::platform::fault_arm;
using blobdepot::platform::fault_calls;
using blobdepot::platform::fault_op;
using blobdepot::platform::fault_reset;
using fake::file_time;
using fake::make_file;
using fake::result_blob;
using fake::scratch_dir;
using fake::text_arg;
using fake::time_2040;
using support::from_utf8;
using support::utf8;

// Builds an expected line in the listing's layout: kind, size, time and name joined by tabs and
// closed by a line feed, so line("f", 3, 7, "a") gives "f\t3\t7\ta\n".
std::string line(const char* kind, long long size, long long time, const std::string& name) {
  return std::string(kind) + '\t' + std::to_string(size) + '\t' + std::to_string(time) + '\t' +
         name + '\n';
}

// Takes its argument by value and returns it sorted, so listings can be compared without depending
// on the order in which entries were appended.
std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// What one call to file_list left in the result blob: whether it stayed NULL, how many appends the
// host saw, and the bytes of each append.
struct listing {
  bool is_null;
  int calls;
  std::vector<std::string> segments;  // in the order appended
};

// Passes the path as a varying-length text argument and copies the blob's state out before the
// argument and blob go out of scope.
listing list(const std::string& path) {
  auto arg = text_arg::varying(path);
  result_blob blob;
  blobdepot::file_list(arg.get(), blob.get());
  return {blob.is_null(), blob.calls, blob.segments};
}

// The listed lines, sorted; the blob must not be NULL.
std::vector<std::string> lines_of(const std::string& path) {
  const listing got = list(path);
  EXPECT_FALSE(got.is_null) << path;
  // Each append must carry exactly one segment, so the call count has to equal the number of lines
  // collected.
  EXPECT_EQ(got.calls, static_cast<int>(got.segments.size()));
  return sorted(got.segments);
}

// The line of the entry `name`, or "" when it is not listed.
std::string line_named(const std::vector<std::string>& lines, const std::string& name) {
  // The tail starts with a tab, so only the last field can match: a line naming "xa" ends in
  // "xa\n", not "\ta\n", and is not taken for "a".
  const std::string tail = '\t' + name + '\n';
  for (const auto& l : lines) {
    // The line must be longer than the tail, so that kind, size and time come before the name.
    if (l.size() > tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) return l;
  }
  return "";
}

// A line's fields: kind, size, time and name without its line feed.
std::vector<std::string> fields_of(std::string l) {
  if (!l.empty() && l.back() == '\n') l.pop_back();
  std::vector<std::string> fields;
  std::size_t from = 0;
  // Splits at most three times, so everything after the third tab stays in the name field:
  // "f\t3\t7\ta.txt" gives {"f", "3", "7", "a.txt"}. An empty line gives one empty field, which
  // the callers' size checks catch before any indexing.
  for (std::size_t tab; (tab = l.find('\t', from)) != std::string::npos && fields.size() < 3; from = tab + 1) {
    fields.push_back(l.substr(from, tab - from));
  }
  fields.push_back(l.substr(from));
  return fields;
}

// An empty directory must give an empty, non-NULL blob with no appends, unlike the failures below
// that leave the blob NULL.
TEST(List, EmptyDirectoryGivesEmptyBlobNotNull) {
  scratch_dir dir;
  const listing got = list(utf8(dir.path));
  EXPECT_FALSE(got.is_null);
  EXPECT_EQ(got.calls, 0);
}

TEST(List, FileLineIsExact) {
  scratch_dir dir;
  make_file(dir.path / "a.txt", "0123456789");
  const listing got = list(utf8(dir.path));
  EXPECT_FALSE(got.is_null);
  // Exactly one segment for one file: kind f, size 10 for the ten content bytes, then the time,
  // the name and a closing line feed.
  EXPECT_EQ(got.segments, std::vector<std::string>{"f\t10\t1700000000\ta.txt\n"});
}

// Only the exact names "." and ".." are skipped: "..cache" starts with both dots and is still
// listed.
TEST(List, DotFilesListedButNeverDotOrDotDot) {
  scratch_dir dir;
  make_file(dir.path / ".profile", "abc");
  make_file(dir.path / "..cache", "");
  make_file(dir.path / ".a", "12345");
  EXPECT_EQ(lines_of(utf8(dir.path)),
            sorted({line("f", 3, file_time, ".profile"), line("f", 0, file_time, "..cache"),
                    line("f", 5, file_time, ".a")}));
}

TEST(List, DirectoriesAndWhatLinksLeadTo) {
  scratch_dir dir;
  fs::create_directory(dir.path / "d");
  make_file(dir.path / "d" / "inside", "12");
  fake::set_mtime(dir.path / "d", file_time);
  make_file(dir.path / "f", "12345");
#if !defined(_WIN32)
  // The three links lead to the directory, to the file and to a missing target, so each line shows
  // what its link names.
  fs::create_directory_symlink(dir.path / "d", dir.path / "ld");
  fs::create_symlink(dir.path / "f", dir.path / "lf");
  fs::create_symlink(dir.path / "nowhere", dir.path / "lx");
#endif
  const auto lines = lines_of(utf8(dir.path));

  // A directory's size is whatever its status gives; its time is ours.
  const std::string d = line_named(lines, "d");
  const auto d_fields = fields_of(d);
  // Asserted first so that the indexing below cannot run past a short or missing line.
  ASSERT_EQ(d_fields.size(), 4u);
  EXPECT_EQ(d_fields[0], "d");
  EXPECT_EQ(d_fields[2], std::to_string(file_time));

  // The directory's whole line is taken from the listing itself, since its size is not fixed by
  // this test.
  std::vector<std::string> expected{d, line("f", 5, file_time, "f")};
#if !defined(_WIN32)
  expected.push_back("d\t" + d_fields[1] + '\t' + d_fields[2] + "\tld\n");  // those of "d" itself
  expected.push_back(line("f", 5, file_time, "lf"));
  expected.push_back(line("f", 0, 0, "lx"));  // nothing to query
#endif
  EXPECT_EQ(lines, sorted(expected));
}

TEST(List, DirectoryThatCannotBeOpenedGivesEmptyBlob) {
  scratch_dir dir;
  make_file(dir.path / "file", "x");
  // A missing name, a regular file, a path under a file and a missing name with a trailing slash
  // all list nothing, yet none of them leaves the blob NULL.
  for (const std::string& path : {dir / "missing", dir / "file", dir / "file/sub", dir / "missing/"}) {
    const listing got = list(path);
    EXPECT_FALSE(got.is_null) << path;
    EXPECT_EQ(got.calls, 0) << path;
  }

  // Nor when the platform refuses to enumerate an existing directory.
  fault_reset();
  // Fails the first attempt to open the enumeration with EACCES; resetting right after the call
  // keeps the armed fault from reaching any later listing.
  fault_arm(fault_op::list_open, 1, EACCES);
  const listing got = list(utf8(dir.path));
  fault_reset();
  EXPECT_FALSE(got.is_null);
  EXPECT_EQ(got.calls, 0);
}

TEST(List, ListingThatCannotStartForLackOfResourcesIsNull) {
  scratch_dir dir;
  make_file(dir.path / "a", "x");
  // Lack of memory or descriptors says nothing of the folder: NULL. The
  // folder's own refusals list nothing: an empty blob.
  struct start_case {
    int error;
    bool is_null;
  };
  // Resource errors leave the blob NULL; errors about the folder itself give an empty blob. Each
  // error is injected into the first open only, and either way nothing is appended.
  const start_case cases[] = {{ENOMEM, true},   {EMFILE, true},   {ENFILE, true},
                              {ENOENT, false},  {ENOTDIR, false}, {EACCES, false}};
  for (const auto& c : cases) {
    fault_reset();
    fault_arm(fault_op::list_open, 1, c.error);
    const listing got = list(utf8(dir.path));
    fault_reset();
    EXPECT_EQ(got.is_null, c.is_null) << std::strerror(c.error);
    EXPECT_EQ(got.calls, 0) << std::strerror(c.error);
  }
}

TEST(List, UnusablePathGivesNullWithoutTouchingAnything) {
  scratch_dir dir;
  make_file(dir.path / "a", "x");
  const std::string usable = utf8(dir.path);
  // Five arguments that name no usable path, plus a sixth that is made unusable on the next line
  // by clearing its address.
  text_arg args[] = {text_arg::null_text(usable), text_arg::fixed(""),  text_arg::cstring(""),
                     text_arg::varying(""),       text_arg::integer(7), text_arg::varying(usable)};
  args[5].dsc.dsc_address = nullptr;  // a descriptor without an address

  // The inclusive bound adds a seventh pass that hands file_list a null descriptor pointer.
  for (std::size_t i = 0; i <= std::size(args); ++i) {
    result_blob blob;
    fault_reset();
    blobdepot::file_list(i < std::size(args) ? args[i].get() : nullptr, blob.get());
    EXPECT_TRUE(blob.is_null()) << i;
    EXPECT_EQ(blob.calls, 0) << i;
    // The enumeration must not even be opened when the path cannot be used.
    EXPECT_EQ(fault_calls(fault_op::list_open), 0u) << i;
    // No result record at all: nothing to clear, nothing to do.
    blobdepot::file_list(i < std::size(args) ? args[i].get() : nullptr, nullptr);
  }
}

TEST(List, NullHandleCallsNothing) {
  scratch_dir dir;
  make_file(dir.path / "a", "x");
  auto arg = text_arg::varying(utf8(dir.path));

  result_blob blob;
  // Keeps the result record but removes its handle: file_list must then append nothing and open
  // nothing.
  blob.clear_handle();
  fault_reset();
  blobdepot::file_list(arg.get(), blob.get());
  EXPECT_EQ(blob.calls, 0);
  EXPECT_TRUE(blob.is_null());
  EXPECT_EQ(fault_calls(fault_op::list_open), 0u);

  blobdepot::file_list(arg.get(), nullptr);
  EXPECT_EQ(fault_calls(fault_op::list_open), 0u);
}

TEST(List, TrailingSeparatorsListTheSameDirectory) {
  scratch_dir dir;
  fs::create_directory(dir.path / "sub");
  make_file(dir.path / "sub" / "a", "abc");
  // The numbers show that each entry's path was found.
  for (const char* suffix : {"", "/", "//", "///"}) {
    EXPECT_EQ(lines_of(utf8(dir.path / "sub") + suffix),
              std::vector<std::string>{line("f", 3, file_time, "a")})
        << suffix;
  }
}

TEST(List, TimesAfter2038AreWrittenNegative) {
  scratch_dir dir;
  struct time_case {
    std::int64_t set;
    long long written;
  };
  // Times are written as their low 32 bits read as signed: 4294967295 - 4294967296 gives -1, and
  // 2147483648 becomes -2147483648.
  const time_case cases[] = {
      {0, 0},
      {2147483647, 2147483647},    // 2038-01-19 03:14:07
      {2147483648, -2147483648LL},  // one second later
      {time_2040, -2085978496},
      {4294967295, -1},            // 2106-02-07 06:28:15
  };
  for (const auto& c : cases) {
    // The same name is rewritten on each pass, so the directory always holds exactly one entry,
    // carrying that case's time.
    make_file(dir.path / "t", "x");
    fake::set_mtime(dir.path / "t", c.set);
    EXPECT_EQ(lines_of(utf8(dir.path)), std::vector<std::string>{line("f", 1, c.written, "t")}) << c.set;
  }
}

TEST(List, FilesFromTwoGiBCountAsFailedQueries) {
  scratch_dir dir;
  // Sparse: no disk space is taken.
  std::ofstream(dir.path / "max").close();
  // The size field is a signed 32-bit value: 2147483647 fits and is listed, while 2147483648 does
  // not, so that entry is written like a failed query, with size and time 0.
  fake::set_size(dir.path / "max", 2147483647);
  fake::set_mtime(dir.path / "max", file_time);
  std::ofstream(dir.path / "over").close();
  fake::set_size(dir.path / "over", 2147483648);
  fake::set_mtime(dir.path / "over", file_time);
  EXPECT_EQ(lines_of(utf8(dir.path)),
            sorted({line("f", 2147483647, file_time, "max"), line("f", 0, 0, "over")}));
}

TEST(List, FailedQueryWritesZerosNotTheLastNumbers) {
  if (blobdepot::platform::backslash_separates) {
    GTEST_SKIP() << "ordinary entries take their numbers from the search itself: no query to fail";
  }
  scratch_dir dir;
  make_file(dir.path / "a", "abc");
  make_file(dir.path / "b", "abc");
  fault_reset();
  // Fails the second status query. Which name it hits depends on the enumeration order, so the
  // expectations below use the first line's name to pick the other one.
  fault_arm(fault_op::status, 2, EACCES);
  const listing got = list(utf8(dir.path));
  fault_reset();
  ASSERT_FALSE(got.is_null);
  ASSERT_EQ(got.segments.size(), 2u);
  const auto first = fields_of(got.segments[0]);
  const auto second = fields_of(got.segments[1]);
  EXPECT_EQ(first, (std::vector<std::string>{"f", "3", std::to_string(file_time), first[3]}));
  // Kind and name stay; the numbers are not the first entry's.
  EXPECT_EQ(second, (std::vector<std::string>{"f", "0", "0", first[3] == "a" ? "b" : "a"}));
}

TEST(List, BrokenOffEnumerationGivesNull) {
  scratch_dir dir;
  for (const char* name : {"a", "b", "c"}) make_file(dir.path / name, "x");
  // Five entries with "." and "..": four advances find one, the fifth finds
  // the end. Only a run that reaches the end is a listing.
  struct break_case {
    unsigned failing_advance;
    bool is_null;
  };
  // Failing the fifth advance, the one that would report the end, still gives NULL. A sixth
  // advance is never made, so that case runs without a fault and lists all three files.
  const break_case cases[] = {{1, true}, {3, true}, {4, true}, {5, true}, {6, false}};
  for (const auto& c : cases) {
    fault_reset();
    fault_arm(fault_op::list_advance, c.failing_advance, EACCES);
    const listing got = list(utf8(dir.path));
    fault_reset();
    EXPECT_EQ(got.is_null, c.is_null) << c.failing_advance;
    if (!c.is_null) {
      // Three segments, one per file, with "." and ".." left out.
      EXPECT_EQ(got.segments.size(), 3u);
    }
  }
}

TEST(List, WideNameFitsOneSegment) {
  scratch_dir dir;
  std::string name;
  for (int i = 0; i < 80; ++i) name += "\xE2\x82\xAC";  // U+20AC, three bytes
  // Eighty three-byte characters make a 240-byte name.
  make_file(dir.path / from_utf8(name), "1234");
  // Relative, so that the directory's path leaves room for the name.
  const fake::working_dir here(dir.path);
  const listing got = list(".");
  ASSERT_FALSE(got.is_null);
  ASSERT_EQ(got.segments.size(), 1u);
  EXPECT_EQ(got.segments[0], line("f", 4, file_time, name));
  // The 240 name bytes plus kind, size, time, three tabs and the line feed come to 256 bytes, and
  // they still arrive as a single segment.
  EXPECT_EQ(got.segments[0].size(), 256u);
}

#if !defined(_WIN32)
TEST(List, RootItself) {
  std::vector<std::string> names;
  // std::filesystem's iterator skips "." and "..", so these names are exactly the entries the
  // listing must show.
  for (const auto& e : fs::directory_iterator("/")) names.push_back(e.path().filename().string());
  const auto lines = lines_of("/");
  ASSERT_EQ(lines.size(), names.size());
  for (const auto& n : names) EXPECT_NE(line_named(lines, n), "") << n;
  // "/etc" was queried as such.
  const auto etc_time = std::chrono::file_clock::to_sys(fs::last_write_time("/etc"));
  const auto etc = fields_of(line_named(lines, "etc"));
  ASSERT_EQ(etc.size(), 4u);
  EXPECT_EQ(etc[0], "d");
  // The expected time is the modification time floored to whole seconds since the epoch.
  EXPECT_EQ(etc[2], std::to_string(std::chrono::floor<std::chrono::seconds>(etc_time).time_since_epoch().count()));
}

// Whatever the lengths of the folder's path and of the names in it, every
// entry is listed: the listing has no limits of its own.
TEST(List, EveryEntryWhateverTheLengths) {
  // Each length builds a fresh nested directory, and the files inside it have names from one byte
  // up to 255 bytes.
  for (const std::size_t length : {200u, 255u, 256u, 257u, 1000u, 4000u}) {
    scratch_dir dir;
    const std::string path = fake::nested_dir(dir.path, length);
    std::vector<std::string> expected;
    for (const std::string& name : {std::string("a"), std::string(56, 'm'), std::string(70, 'x'),
                                    std::string(255, 'y')}) {
      if (path.size() + 1 + name.size() >= 4096) continue;  // beyond what the system reaches
      make_file(fs::path(path) / name, "x");
      expected.push_back(line("f", 1, file_time, name));
    }
    // Each path is listed with and without a trailing slash, and both must give the same lines.
    for (const char* suffix : {"", "/"}) {
      EXPECT_EQ(lines_of(path + suffix), sorted(expected)) << length << " + \"" << suffix << '"';
    }
  }
}

TEST(List, NamesThatAreNotUtf8GetReplacementCharacters) {
  scratch_dir dir;
  struct name_case {
    std::string on_disk;
    std::string listed;
  };
  // Each malformed byte or cut-off sequence becomes the replacement character in the listed name,
  // while well-formed UTF-8 is listed unchanged.
  const name_case cases[] = {
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82" "c", "\xEF\xBF\xBD" "c"},  // a cut-off sequence is one character
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: two
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    make_file(dir / c.on_disk, "x");
    expected.push_back(line("f", 1, file_time, c.listed));
  }
  EXPECT_EQ(lines_of(utf8(dir.path)), sorted(expected));
}

TEST(List, NamesHoldingTabOrLineFeedAreLeftOut) {
  scratch_dir dir;
  // A tab or line feed anywhere in a name, at its start, middle or end, drops that entry; the blob
  // stays non-NULL and holds only "ok".
  for (const char* name : {"a\tb", "c\nd", "\t", "\n", "e\n", "ok"}) make_file(dir / name, "x");
  const listing got = list(utf8(dir.path));
  EXPECT_FALSE(got.is_null);
  EXPECT_EQ(got.segments, std::vector<std::string>{line("f", 1, file_time, "ok")});
}

TEST(List, BackslashIsAnOrdinaryNameCharacter) {
  scratch_dir dir;
  // A directory whose name ends in a backslash must be listable by its own path, with or without a
  // slash after it.
  fs::create_directory(dir.path / "x\\");
  make_file(dir.path / "x\\" / "a", "x");
  fake::set_mtime(dir.path / "x\\", file_time);
  for (const char* suffix : {"", "/"}) {
    EXPECT_EQ(lines_of(dir / "x\\" + suffix), std::vector<std::string>{line("f", 1, file_time, "a")})
        << suffix;
  }
  const auto parent = lines_of(utf8(dir.path));
  ASSERT_EQ(parent.size(), 1u);
  // In the parent, that directory is the only entry; it is listed as a directory under its full
  // name, backslash included.
  EXPECT_EQ(parent[0].substr(0, 2), "d\t");
  EXPECT_EQ(line_named(parent, "x\\"), parent[0]);
}
#endif

// ---- composing one line ----------------------------------------------------

std::string composed(bool is_dir, std::int32_t size, std::int64_t time, const std::string& name) {
  // Composes into a stack buffer of the largest line size and keeps the byte count compose_line
  // reports, so a count of 0 yields an empty string.
  char out[blobdepot::max_line_bytes];
  const std::size_t n = blobdepot::compose_line(is_dir, size, time, name.data(), name.size(), out);
  return std::string(out, n);
}

TEST(ComposeLine, WritesFieldsAsSigned32BitDecimals) {
  struct line_case {
    bool is_dir;
    std::int32_t size;
    std::int64_t time;
    const char* expected;
  };
  // Size is printed as given, while time keeps only its low 32 bits as a signed value: 4294967297
  // gives 1, -2147483649 + 4294967296 gives 2147483647, INT64_MIN gives 0 and INT64_MAX gives -1.
  const line_case cases[] = {
      {false, 10, 1700000000, "f\t10\t1700000000\ta.txt\n"},
      {true, 4096, 0, "d\t4096\t0\ta.txt\n"},
      {false, INT32_MAX, 1, "f\t2147483647\t1\ta.txt\n"},
      {false, INT32_MIN, 1, "f\t-2147483648\t1\ta.txt\n"},
      {false, -1, 1, "f\t-1\t1\ta.txt\n"},
      {false, 0, 2147483647, "f\t0\t2147483647\ta.txt\n"},
      {false, 0, 2147483648, "f\t0\t-2147483648\ta.txt\n"},
      {false, 0, time_2040, "f\t0\t-2085978496\ta.txt\n"},
      {false, 0, 4294967295, "f\t0\t-1\ta.txt\n"},
      {false, 0, 4294967296, "f\t0\t0\ta.txt\n"},
      {false, 0, 4294967297, "f\t0\t1\ta.txt\n"},
      {false, 0, -1, "f\t0\t-1\ta.txt\n"},
      {false, 0, -2147483649LL, "f\t0\t2147483647\ta.txt\n"},
      {false, 0, INT64_MIN, "f\t0\t0\ta.txt\n"},
      {false, 0, INT64_MAX, "f\t0\t-1\ta.txt\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(composed(c.is_dir, c.size, c.time, "a.txt"), c.expected) << c.size << ' ' << c.time;
  }
}

TEST(ComposeLine, NamesThatWouldForgeFieldsOrLinesGiveNothing) {
  for (const char* name : {"\t", "\n", "a\tb", "a\nb", "ab\t", "\nab"}) {
    // A tab or line feed anywhere in the name would add a field or a line, so compose_line writes
    // nothing at all.
    EXPECT_EQ(composed(false, 1, 1, name), "") << name;
  }
  EXPECT_EQ(composed(false, 1, 1, "a\rb"), "f\t1\t1\ta\rb\n");  // only TAB and LF matter
}

#if !defined(_WIN32)
TEST(ComposeLine, LongestLineFits) {
  // 255 bytes that are each a malformed sequence: 765 bytes of U+FFFD.
  std::string name;
  for (int i = 0; i < 255; ++i) name += "\xEF\xBF\xBD";
  const std::string expected = "f\t-2147483648\t-2147483648\t" + name + "\n";
  const std::string got = composed(false, INT32_MIN, INT32_MIN, name);
  // The two 11-character minimum values with their tabs, plus the kind and the line feed, add 27
  // bytes to the 765-byte name: 792 in all, which the max_line_bytes buffer must hold.
  EXPECT_EQ(got.size(), 792u);
  EXPECT_EQ(got, expected);
}
#endif

}  // namespace
