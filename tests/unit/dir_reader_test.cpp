// The directory reader: its records, limits and states.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "listing/dir_reader.h"
#include "platform/fault.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using blobdepot::dir_close;
using blobdepot::dir_entry;
using blobdepot::dir_next;
using blobdepot::dir_open;
using blobdepot::dir_read;
using blobdepot::dir_reader;
using blobdepot::path_char;
using blobdepot::platform::fault_arm;
using blobdepot::platform::fault_op;
using blobdepot::platform::fault_reset;
using fake::scratch_dir;

using pstring = std::basic_string<path_char>;

// ASCII text in the platform's path units.
pstring P(const std::string& ascii) { return pstring(ascii.begin(), ascii.end()); }

// Writes a single byte, so each file is a regular, non-empty file; the byte itself is never
// checked.
void make_file(const fs::path& path) { std::ofstream(path, std::ios::binary) << "x"; }

// A reader counts as closed only when every unit of its path buffer is zero, no entry is ready and
// it holds no enumeration. Checking the whole buffer means a reader whose path was cut short only
// at its first unit does not pass.
bool is_closed(const dir_reader& reader) {
  for (path_char unit : reader.path) {
    if (unit != 0) return false;
  }
  return !reader.entry_ready && reader.enumeration == nullptr;
}

// Reads every entry of an open reader to its end; counts the ones it refused.
std::vector<dir_entry> read_all(dir_reader& reader, std::size_t* refused = nullptr) {
  std::vector<dir_entry> entries;
  // The 100000-step cap bounds a reader whose entry_ready never falls. dir_next follows every
  // read, refused or not, because a refusal does not advance the reader by itself.
  for (int step = 0; reader.entry_ready && step < 100000; ++step) {
    dir_entry entry;
    // A nonzero result means the entry was refused, as with ENAMETOOLONG in PathLimits. It is
    // counted, not collected, and the loop still moves on.
    if (dir_read(reader, entry) == 0) {
      entries.push_back(entry);
    } else if (refused != nullptr) {
      ++*refused;
    }
    EXPECT_EQ(dir_next(reader), 0);
  }
  return entries;
}

// A set drops the enumeration order, which the tests do not rely on. It would also hide a name
// given twice; the size checks beside it catch that.
std::set<pstring> names_of(const std::vector<dir_entry>& entries) {
  std::set<pstring> names;
  for (const auto& e : entries) names.insert(e.name);
  return names;
}

// Five entries, . and .. among them, show that the reader passes the dot entries through and does
// not hide dot-files.
TEST(DirReader, EnumeratesToTheEndPassingDotsOn) {
  scratch_dir dir;
  make_file(dir.path / "a");
  make_file(dir.path / ".profile");
  fs::create_directory(dir.path / "d");

  dir_reader reader;  // a new reader is closed
  EXPECT_TRUE(is_closed(reader));
  ASSERT_EQ(dir_open(reader, dir.path.c_str()), 0);
  EXPECT_TRUE(reader.entry_ready);
  // With no trailing separator, the stored path is the given path, unchanged.
  EXPECT_EQ(pstring(reader.path), dir.path.native());

  // The first entry is ready at once, and reading does not advance.
  dir_entry first, again;
  ASSERT_EQ(dir_read(reader, first), 0);
  ASSERT_EQ(dir_read(reader, again), 0);
  EXPECT_EQ(pstring(first.name), pstring(again.name));

  const auto entries = read_all(reader);
  EXPECT_EQ(names_of(entries), (std::set<pstring>{P("."), P(".."), P(".profile"), P("a"), P("d")}));
  // The count equals the size of the set from the check above, so no entry was delivered twice.
  EXPECT_EQ(entries.size(), 5u);

  // Ended normally: no entry ready, but open until closed.
  EXPECT_FALSE(reader.entry_ready);
  EXPECT_NE(reader.enumeration, nullptr);
  EXPECT_EQ(pstring(reader.path), dir.path.native());
  // errno is cleared first, so the ENOENT checked afterwards must come from dir_next itself.
  errno = 0;
  // Advancing past the normal end fails with ENOENT, yet the reader keeps its path and enumeration
  // until dir_close.
  EXPECT_EQ(dir_next(reader), -1);
  EXPECT_EQ(errno, ENOENT);

  dir_close(reader);
  EXPECT_TRUE(is_closed(reader));
  // A second close, on a reader that is already closed, is allowed and leaves it closed.
  dir_close(reader);
  EXPECT_TRUE(is_closed(reader));
}

TEST(DirReader, EntryHoldsPathNameAndKind) {
  scratch_dir dir;
  make_file(dir.path / "f");
  fs::create_directory(dir.path / "d");
  // Expected kinds by name; each name must fall in exactly one of the two sets.
  std::set<pstring> dirs{P("."), P(".."), P("d")};
  std::set<pstring> files{P("f")};
#if !defined(_WIN32)
  // A link counts as what it leads to; a dangling one as a file.
  fs::create_directory_symlink(dir.path / "d", dir.path / "ld");
  fs::create_symlink(dir.path / "f", dir.path / "lf");
  fs::create_symlink(dir.path / "nowhere", dir.path / "lx");
  dirs.insert(P("ld"));
  files.insert({P("lf"), P("lx")});
#endif

  dir_reader reader;
  ASSERT_EQ(dir_open(reader, dir.path.c_str()), 0);
  const auto entries = read_all(reader);
  dir_close(reader);

  // With every name in exactly one set, an equal count means no entry is missing or extra.
  ASSERT_EQ(entries.size(), dirs.size() + files.size());
  for (const auto& e : entries) {
    const pstring name = e.name;
    // An entry's path is the reader's path, a '/' and the name, joined with '/' on every platform
    // this test runs on.
    EXPECT_EQ(pstring(e.path), dir.path.native() + P("/") + name);
    EXPECT_EQ(e.is_dir, dirs.count(name) == 1) << fs::path(name);
    EXPECT_EQ(dirs.count(name) + files.count(name), 1u) << fs::path(name);
  }
}

// Any run of trailing '/' is removed from the stored path. Entries are joined to the stripped path
// with a single '/', so no '//' appears inside an entry path.
TEST(DirReader, TrailingSeparatorsAreRemoved) {
  scratch_dir dir;
  const fs::path sub = dir.path / "sub";
  fs::create_directory(sub);
  make_file(sub / "a");
  for (const char* suffix : {"", "/", "//", "////"}) {
    dir_reader reader;
    const pstring given = sub.native() + P(suffix);
    ASSERT_EQ(dir_open(reader, given.c_str()), 0) << suffix;
    EXPECT_EQ(pstring(reader.path), sub.native()) << suffix;
    for (const auto& e : read_all(reader)) {
      EXPECT_EQ(pstring(e.path), sub.native() + P("/") + pstring(e.name)) << suffix;
    }
    dir_close(reader);
  }
}

// Stripping stops at one separator for a root made only of separators, so '//' and '///' are both
// kept as '/'. Entry paths are then '/' plus the name, never '//' plus the name.
TEST(DirReader, RootKeepsItsOneSeparator) {
  for (const char* root : {"/", "//", "///"}) {
    dir_reader reader;
    ASSERT_EQ(dir_open(reader, P(root).c_str()), 0) << root;
    EXPECT_EQ(pstring(reader.path), P("/")) << root;
    const auto entries = read_all(reader);
    EXPECT_FALSE(entries.empty()) << root;
    for (const auto& e : entries) {
      EXPECT_EQ(pstring(e.path), P("/") + pstring(e.name)) << root;
    }
    dir_close(reader);
  }
}

#if !defined(_WIN32)
TEST(DirReader, BackslashIsAnOrdinaryNameCharacter) {
  scratch_dir dir;
  // "x" and "x\" side by side: stripping the backslash would open the wrong one.
  fs::create_directory(dir.path / "x");
  make_file(dir.path / "x" / "outer");
  fs::create_directory(dir.path / "x\\");
  make_file(dir.path / "x\\" / "inner");
  for (const char* suffix : {"", "/", "//"}) {
    dir_reader reader;
    const std::string given = dir / "x\\" + suffix;
    ASSERT_EQ(dir_open(reader, given.c_str()), 0) << given;
    // The stored path keeps the trailing backslash: only '/' is stripped.
    EXPECT_EQ(std::string(reader.path), dir / "x\\");
    const auto entries = read_all(reader);
    dir_close(reader);
    EXPECT_EQ(names_of(entries), (std::set<std::string>{".", "..", "inner"}));
    for (const auto& e : entries) EXPECT_EQ(std::string(e.path), dir / "x\\" + "/" + e.name);
  }

  // A reader path that is a single backslash is followed by '/' like any other.
  fs::create_directory(dir.path / "\\");
  make_file(dir.path / "\\" / "a");
  // The working directory is changed so that the relative path "\\" names the new folder. It is
  // restored before the ASSERT below, because a failing ASSERT returns from the test and would
  // leave the process in the scratch folder.
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path);
  dir_reader reader;
  const int opened = dir_open(reader, "\\");
  // Reading only after a successful open keeps the restore step reachable whatever dir_open
  // returned.
  const auto entries = opened == 0 ? read_all(reader) : std::vector<dir_entry>{};
  dir_close(reader);
  fs::current_path(saved);
  ASSERT_EQ(opened, 0);
  EXPECT_EQ(names_of(entries), (std::set<std::string>{".", "..", "a"}));
  // The entry path is a backslash, then '/', then the name, so the backslash is not taken as a
  // separator that already ends the path.
  for (const auto& e : entries) EXPECT_EQ(std::string(e.path), std::string("\\/") + e.name);
}
#endif

TEST(DirReader, UnusablePathLeavesReaderAsItWas) {
  scratch_dir dir;
  make_file(dir.path / "a");
  // 258 units are refused, while PathLimits shows that a 257-byte path is still accepted.
  const pstring too_long(258, path_char('a'));
  const path_char empty[] = {0};
  struct bad_case {
    const path_char* path;
    int error;
  };
  // Each bad path is tried on a fresh closed reader and on an open one. The open reader must keep
  // its enumeration, path and ready entry, so the argument is checked before any of the old state
  // is let go.
  const bad_case cases[] = {{nullptr, EINVAL}, {empty, EINVAL}, {too_long.c_str(), ENAMETOOLONG}};

  for (const auto& c : cases) {
    dir_reader closed;
    errno = 0;
    EXPECT_EQ(dir_open(closed, c.path), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_TRUE(is_closed(closed));

    dir_reader open;
    ASSERT_EQ(dir_open(open, dir.path.c_str()), 0);
    // The pointer is kept so the check after the failed open can show the same enumeration is
    // still held, not a new one.
    auto* const enumeration = open.enumeration;
    errno = 0;
    EXPECT_EQ(dir_open(open, c.path), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_TRUE(open.entry_ready);
    EXPECT_EQ(open.enumeration, enumeration);
    EXPECT_EQ(pstring(open.path), dir.path.native());
    // Reading to the end shows that the kept enumeration still works after the refused call.
    EXPECT_EQ(names_of(read_all(open)), (std::set<pstring>{P("."), P(".."), P("a")}));
    dir_close(open);
  }
}

TEST(DirReader, WhatCannotBeEnumeratedGivesEnoentAndAClosedReader) {
  scratch_dir dir;
  make_file(dir.path / "file");
  const pstring missing = (dir.path / "missing").native();
  const pstring file = (dir.path / "file").native();
  const pstring under_file = (dir.path / "file" / "sub").native();
  struct enoent_case {
    const pstring* path;
    bool fault;  // the platform's enumeration itself fails
  };
  const pstring here = dir.path.native();
  // here is a real folder; only the injected fault stops it from being enumerated.
  const enoent_case cases[] = {{&missing, false}, {&file, false}, {&under_file, false}, {&here, true}};

  for (const auto& c : cases) {
    // Each case starts once from a closed reader and once from a reader open on here. In both, a
    // path that gets as far as being tried leaves the reader closed.
    for (const bool was_open : {false, true}) {
      dir_reader reader;
      if (was_open) {
        ASSERT_EQ(dir_open(reader, here.c_str()), 0);
      }
      fault_reset();
      // The armed fault makes the platform's enumeration open fail with EACCES, yet the caller
      // still sees ENOENT.
      if (c.fault) fault_arm(fault_op::dir_open, 1, EACCES);
      errno = 0;
      EXPECT_EQ(dir_open(reader, c.path->c_str()), -1) << fs::path(*c.path);
      EXPECT_EQ(errno, ENOENT) << fs::path(*c.path);
      EXPECT_TRUE(is_closed(reader)) << fs::path(*c.path);
      // The system's own reason is kept for the listing to judge.
      if (c.fault) {
        EXPECT_EQ(reader.open_error, EACCES);
      }
      // The fault is reset after each case so an unused arm cannot carry into the next iteration
      // or test.
      fault_reset();
    }
  }
}

TEST(DirReader, ClosedReaderRefusesAndLeavesEntryAlone) {
  dir_reader reader;
  dir_entry entry;
  // Filling the entry with 0x5A and keeping a copy lets memcmp prove that a refused dir_read wrote
  // nothing into it.
  std::memset(&entry, 0x5A, sizeof entry);
  dir_entry before;
  std::memcpy(&before, &entry, sizeof entry);

  errno = 0;
  EXPECT_EQ(dir_read(reader, entry), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(std::memcmp(&entry, &before, sizeof entry), 0);
  errno = 0;
  EXPECT_EQ(dir_next(reader), -1);
  EXPECT_EQ(errno, ENOENT);
  // Closing a reader that was never opened is allowed and leaves it closed.
  dir_close(reader);
  EXPECT_TRUE(is_closed(reader));
}

TEST(DirReader, ReopeningEndsTheRunningEnumeration) {
  scratch_dir dir;
  fs::create_directory(dir.path / "one");
  fs::create_directory(dir.path / "two");
  make_file(dir.path / "one" / "a");
  make_file(dir.path / "two" / "b");
  const pstring one = (dir.path / "one").native();
  const pstring two = (dir.path / "two").native();

  dir_reader reader;
  // Once mid-way and once after the end; a leaked enumeration shows under valgrind.
  for (const bool to_the_end : {false, true}) {
    ASSERT_EQ(dir_open(reader, one.c_str()), 0);
    // The enumeration is still held after the end (see the first test), so this case checks that
    // reopening releases an ended enumeration as well.
    if (to_the_end) read_all(reader);
    // Opening again without dir_close must succeed and replace both the path and the enumeration.
    ASSERT_EQ(dir_open(reader, two.c_str()), 0);
    EXPECT_EQ(pstring(reader.path), two);
    EXPECT_EQ(names_of(read_all(reader)), (std::set<pstring>{P("."), P(".."), P("b")}));
  }
  dir_close(reader);
}

TEST(DirReader, BrokenOffEnumerationClosesTheReader) {
  scratch_dir dir;
  make_file(dir.path / "a");
  make_file(dir.path / "b");
  dir_reader reader;
  ASSERT_EQ(dir_open(reader, dir.path.c_str()), 0);
  fault_reset();
  // The second platform advance fails: the first dir_next succeeds, and the second one hits the
  // fault.
  fault_arm(fault_op::dir_advance, 2, EACCES);
  EXPECT_EQ(dir_next(reader), 0);
  errno = 0;
  EXPECT_EQ(dir_next(reader), -1);
  EXPECT_EQ(errno, EIO);  // whatever the platform's reason
  fault_reset();
  // A broken enumeration closes the reader outright, unlike the normal end, which keeps it open
  // until dir_close.
  EXPECT_TRUE(is_closed(reader));

  // After the break, reads and advances give ENOENT, as on any closed reader, rather than the EIO
  // of the failure.
  dir_entry entry;
  errno = 0;
  EXPECT_EQ(dir_read(reader, entry), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(dir_next(reader), -1);
  EXPECT_EQ(errno, ENOENT);
}

#if !defined(_WIN32)
// Lengths count bytes here. Each directory holds one file "a", so it
// enumerates ".", ".." and "a"; an entry is readable while the reader's path
// and its name together stay under 257 bytes.
TEST(DirReader, PathLimits) {
  struct limit_case {
    std::size_t length;  // of the directory's path
    const char* suffix;
    int result;
    // The names dir_read accepts; the others of the three entries are refused.
    std::set<std::string> readable;
  };
  const limit_case cases[] = {
      {254, "", 0, {".", "..", "a"}},
      {255, "", 0, {".", "a"}},  // ".." would take 257
      {255, "//", 0, {".", "a"}},
      {256, "", 0, {}},
      {256, "/", 0, {}},  // 257 given, 256 kept
      {257, "", 0, {}},
      {257, "/", -1, {}},  // 258 given: refused before separators go
      {258, "", -1, {}},
  };
  for (const auto& c : cases) {
    // Labels every failure below with its case, e.g. 255 + "//".
    SCOPED_TRACE(std::to_string(c.length) + " + \"" + c.suffix + "\"");
    scratch_dir dir;
    // Per the field comment above, the directory's path is c.length bytes long.
    const std::string path = fake::nested_dir(dir.path, c.length);
    make_file(fs::path(path) / "a");
    const std::string given = path + c.suffix;

    dir_reader reader;
    errno = 0;
    // For 257 + "/", the given text is 258 bytes and is refused, although stripping the '/' would
    // leave 257, which is accepted. The length is checked on the text as given.
    ASSERT_EQ(dir_open(reader, given.c_str()), c.result);
    if (c.result != 0) {
      EXPECT_EQ(errno, ENAMETOOLONG);
      EXPECT_TRUE(is_closed(reader));
      continue;
    }
    // An accepted path is stored without its suffix, e.g. 256 + "/" keeps 256 bytes.
    EXPECT_EQ(std::string(reader.path), path);
    // Every refusal is ENAMETOOLONG, and the enumeration goes on past it.
    std::set<std::string> read;
    std::size_t refused = 0;
    // Ten steps are more than the three entries need; the cap only bounds a reader that never
    // ends.
    for (int step = 0; reader.entry_ready && step < 10; ++step) {
      dir_entry entry;
      errno = 0;
      if (dir_read(reader, entry) == 0) {
        read.insert(entry.name);
        EXPECT_EQ(std::string(entry.path), path + "/" + entry.name);
      } else {
        EXPECT_EQ(errno, ENAMETOOLONG);
        ++refused;
      }
      // A refused entry must still be passable with dir_next, or the entries after it would be
      // lost.
      EXPECT_EQ(dir_next(reader), 0);
    }
    EXPECT_FALSE(reader.entry_ready);
    dir_close(reader);
    EXPECT_EQ(read, c.readable);
    // For 255 this is 3 - 2 = 1 refusal, the ".." entry. For 256 and 257, all three entries are
    // refused.
    EXPECT_EQ(refused, 3 - c.readable.size());
  }
}

TEST(DirReader, OverlongEntryIsRefusedUntouchedAndPassed) {
  scratch_dir dir;
  const std::string path = fake::nested_dir(dir.path, 200);
  const std::string fits(56, 'm');       // 200 + 56 + 3 = 259
  const std::string too_long(57, 'x');   // 260: refused
  // The short names a and z sit beside the long ones, so the check shows that other entries still
  // read when a refused one is among them.
  for (const std::string& name : {std::string("a"), fits, too_long, std::string("z")}) {
    make_file(fs::path(path) / name);
  }

  dir_reader reader;
  ASSERT_EQ(dir_open(reader, path.c_str()), 0);
  std::set<std::string> read, refused;
  for (int step = 0; reader.entry_ready && step < 100; ++step) {
    dir_entry entry;
    std::memset(&entry, 0x5A, sizeof entry);
    dir_entry before;
    std::memcpy(&before, &entry, sizeof entry);
    errno = 0;
    if (dir_read(reader, entry) == 0) {
      read.insert(entry.name);
    } else {
      EXPECT_EQ(errno, ENAMETOOLONG);
      EXPECT_EQ(std::memcmp(&entry, &before, sizeof entry), 0);
      // reader.current still names the refused entry, so the test can tell which one it was even
      // though the caller's entry stays untouched.
      refused.insert(reader.current.name);
    }
    EXPECT_EQ(dir_next(reader), 0);
  }
  dir_close(reader);
  EXPECT_EQ(read, (std::set<std::string>{".", "..", "a", fits, "z"}));
  EXPECT_EQ(refused, std::set<std::string>{too_long});
}
#endif

}  // namespace
