// Storing a blob into a file: the content, the directory chain on the way,
// and the error number of whatever fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/frame.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/fixture.h"

#ifndef EDQUOT  // not in every C library; the tests only need a distinct number
#define EDQUOT EFBIG
#endif

namespace {

namespace fs = std::filesystem;
using blobdepot::BLOBCALLBACK;
using blobdepot::platform::fault_arm;
using blobdepot::platform::fault_calls;
using blobdepot::platform::fault_op;
using blobdepot::platform::fault_reset;
using fake::clear;
using fake::input_blob;
using fake::make_tree;
using fake::open_descriptors;
using fake::text_arg;
using fake::tree;

// Bytes of every value, zeros included, different for each seed.
std::string bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& p : parts) all += p;
  return all;
}

// An input blob whose every answer the test writes.
struct scripted_blob {
  using answer_fn = std::function<std::int16_t(unsigned char*, std::uint16_t, std::uint16_t*)>;
  BLOBCALLBACK cb{};
  answer_fn answer;

  scripted_blob(std::int32_t max_segment, answer_fn a) : answer(std::move(a)) {
    cb.blob_handle = this;
    cb.blob_max_segment = max_segment;
    cb.blob_get_segment = [](void* h, unsigned char* buf, std::uint16_t size,
                             std::uint16_t* got) -> std::int16_t {
      return static_cast<scripted_blob*>(h)->answer(buf, size, got);
    };
  }
  scripted_blob(const scripted_blob&) = delete;
  BLOBCALLBACK* get() { return &cb; }
};

class Store : public fake::scratch_test {
 protected:
  static int store(BLOBCALLBACK* blob, const std::string& path) {
    auto arg = text_arg::varying(path);
    return blobdepot::file_store(blob, arg.get());
  }
};

const std::string seg100 = bytes(100, 1);
const std::string seg300 = bytes(300, 2);
const std::string seg7 = bytes(7, 3);

TEST_F(Store, WritesTheSegmentsInOrder) {
  struct segments_case {
    const char* name;
    std::vector<std::string> segments;
    int max_segment;  // -1: the largest segment's length
  };
  const segments_case cases[] = {
      {"no segment at all", {}, -1},
      // What the server sends for cast('' as blob).
      {"one empty segment with largest segment 0", {""}, 0},
      {"100, 300 and 7 bytes", {seg100, seg300, seg7}, -1},
      {"an empty segment between others", {seg100, "", seg7}, -1},
      {"largest segment above 16 bits", {seg100, seg300, seg7}, 0x10000 + 300},
      {"segments of 65535 bytes", {bytes(65535, 4), bytes(65535, 5), seg7}, 65535},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string name = "f" + std::to_string(i++) + ".bin";
    input_blob in(c.segments, c.max_segment);
    EXPECT_EQ(store(in.get(), name), 0) << c.name;
    EXPECT_TRUE(fs::is_regular_file(name)) << c.name;
    EXPECT_EQ(fake::read_file(name), joined(c.segments)) << c.name;
    // Asked up to the end and not once more.
    EXPECT_EQ(in.calls, static_cast<int>(c.segments.size()) + 1) << c.name;
  }
}

TEST_F(Store, ReplacesALongerFileWhole) {
  const std::vector<std::vector<std::string>> blobs = {{"new"}, {}, {""}, {seg7, seg7}};
  for (const auto& segments : blobs) {
    fake::write_file("old.bin", bytes(1000, 9));
    input_blob in(segments);
    EXPECT_EQ(store(in.get(), "old.bin"), 0);
    EXPECT_EQ(fake::read_file("old.bin"), joined(segments));
  }
}

TEST_F(Store, CreatesTheMissingDirectories) {
  struct chain_case {
    const char* name;
    std::vector<std::string> before;
    std::string path;
    std::vector<std::string> after;
    unsigned make_directory_calls;
  };
  const chain_case cases[] = {
      {"whole chain missing", {}, "dir1/dir2/name.bin",
       {"dir1/", "dir1/dir2/", "dir1/dir2/name.bin"}, 3},
      {"top level standing", {"dir1/"}, "dir1/dir2/name.bin",
       {"dir1/", "dir1/dir2/", "dir1/dir2/name.bin"}, 1},
      {"whole chain standing", {"dir1/dir2/"}, "dir1/dir2/name.bin",
       {"dir1/", "dir1/dir2/", "dir1/dir2/name.bin"}, 1},
      // A bare name goes to the working directory and makes no directory.
      {"bare name", {}, "name.bin", {"name.bin"}, 0},
  };
  for (const auto& c : cases) {
    clear(dir.path);
    make_tree(c.before);
    fault_reset();
    input_blob in({seg100, seg7});
    EXPECT_EQ(store(in.get(), c.path), 0) << c.name;
    EXPECT_EQ(tree(dir.path), c.after) << c.name;
    EXPECT_EQ(fake::read_file(c.path), seg100 + seg7) << c.name;
    EXPECT_EQ(fault_calls(fault_op::make_folder), c.make_directory_calls) << c.name;
  }
}

TEST_F(Store, BackslashIsPartOfAName) {
  if (blobdepot::platform::backslash_separates) GTEST_SKIP() << "'\\' separates levels here";
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"a\\b.bin", {"a\\b.bin"}},
      {"x\\y/a\\b.bin", {"x\\y/", "x\\y/a\\b.bin"}},
  };
  for (const auto& [path, after] : cases) {
    clear(dir.path);
    input_blob in({seg7});
    EXPECT_EQ(store(in.get(), path), 0) << path;
    EXPECT_EQ(tree(dir.path), after) << path;
  }
}

TEST_F(Store, CreatesAChainOfHundredsOfLevels) {
  std::string chain;
  for (int i = 0; i < 300; ++i) chain += "d/";
  input_blob in({seg300});
  ASSERT_EQ(store(in.get(), chain + "deep.bin"), 0);
  EXPECT_EQ(fake::read_file(chain + "deep.bin"), seg300);
}

TEST_F(Store, ReturnsTheErrorNumberOfAFailedOpen) {
  std::string pairs;
  for (int i = 0; i < 15000; ++i) pairs += "a/";
  struct open_case {
    const char* name;
    std::vector<std::string> before;
    std::string path;
    int error;
    std::vector<std::string> after;
  };
  const open_case cases[] = {
      // The chain is made, then the open finds a directory.
      {"path ending in a separator", {}, "x/y/", fake::directory_at_path_error, {"x/", "x/y/"}},
      {"parent is a regular file", {"f"}, "f/name.bin", ENOTDIR, {"f"}},
      {"regular file higher in the chain", {"f"}, "f/sub/name.bin", ENOTDIR, {"f"}},
      {"path naming a directory", {"d/", "d/kept"}, "d", fake::directory_at_path_error, {"d/", "d/kept"}},
#if !defined(_WIN32)
      // Windows reports an overlong path as a missing level, and the climb
      // then makes every level that still fits.
      {"30,000 bytes of a/ pairs", {}, pairs, ENAMETOOLONG, {}},
#endif
  };
  for (const auto& c : cases) {
    clear(dir.path);
    make_tree(c.before);
    input_blob in({seg100});
    EXPECT_EQ(store(in.get(), c.path), c.error) << c.name;
    EXPECT_EQ(tree(dir.path), c.after) << c.name;
    for (const auto& e : c.before) {
      if (e.back() != '/') {
        EXPECT_EQ(fake::read_file(e), "keep") << c.name;
      }
    }
    // Nothing is read from the server when there is nowhere to put it.
    EXPECT_EQ(in.calls, 0) << c.name;
  }
}

TEST_F(Store, UnusableArgumentsTouchNothing) {
  auto cases = fake::unusable_args("x/name.bin");
  cases.push_back({"text that starts with a zero byte", text_arg::cstring(std::string("\0x/name.bin", 11))});
  for (auto& c : cases) {
    fault_reset();
    input_blob in({seg100});
    EXPECT_EQ(blobdepot::file_store(in.get(), c.arg.get()), -1) << c.name;
    EXPECT_EQ(in.calls, 0) << c.name;
    EXPECT_EQ(fault_calls(fault_op::make_folder), 0u) << c.name;
    EXPECT_EQ(fault_calls(fault_op::open), 0u) << c.name;
  }
  input_blob in({seg100});
  EXPECT_EQ(blobdepot::file_store(in.get(), nullptr), -1);
  EXPECT_EQ(in.calls, 0);
  EXPECT_EQ(tree(dir.path), std::vector<std::string>{});
}

TEST_F(Store, NoInputBlobCreatesNothing) {
  input_blob in({seg100});
  in.cb.blob_handle = nullptr;
  EXPECT_EQ(store(in.get(), "x/y/name.bin"), -1);
  EXPECT_EQ(in.calls, 0);
  EXPECT_EQ(store(nullptr, "x/y/name.bin"), -1);
  EXPECT_EQ(fault_calls(fault_op::make_folder), 0u);
  EXPECT_EQ(fault_calls(fault_op::open), 0u);
  EXPECT_EQ(tree(dir.path), std::vector<std::string>{});
}

TEST_F(Store, FullDeviceReportsNoSpace) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::vector<std::string> large;
  for (unsigned i = 0; i < 40; ++i) large.push_back(bytes(65535, 10 + i));
  struct full_case {
    const char* name;
    std::vector<std::string> segments;
    bool refused_by_a_write;
  };
  const full_case cases[] = {
      // Fits the store's buffer: refused only by the write after the blob's end.
      {"small blob", {"hello"}, false},
      // Some 2.5 MiB overflow any store buffer: a write is refused, and the
      // rest is never asked for.
      {"large blob", large, true},
  };
  for (const auto& c : cases) {
    const std::size_t held = open_descriptors();
    input_blob in(c.segments);
    EXPECT_EQ(store(in.get(), "/dev/full"), ENOSPC) << c.name;
    EXPECT_EQ(in.calls <= static_cast<int>(c.segments.size()), c.refused_by_a_write) << c.name;
    EXPECT_EQ(open_descriptors(), held) << c.name;
  }
}

TEST_F(Store, FailedWriteKeepsWhatWasWrittenBefore) {
  // Enough for several of the store's writes.
  std::vector<std::string> segments;
  for (unsigned i = 0; i < 48; ++i) segments.push_back(bytes(65535, 20 + i));
  const std::string whole = joined(segments);

  // An unfaulted run shows where the writes fall: for each write, the
  // segments asked for before it and the file's length after it.
  std::vector<int> calls_before{};
  std::vector<std::size_t> length_after{0};  // truncated at the open
  {
    fault_reset();
    unsigned writes_seen = 0;
    int calls = 0;
    const auto note_writes = [&] {
      for (; writes_seen < fault_calls(fault_op::write); ++writes_seen) {
        calls_before.push_back(calls);
        length_after.push_back(static_cast<std::size_t>(fs::file_size("part.bin")));
      }
    };
    scripted_blob in(65535, [&](unsigned char* buf, std::uint16_t size, std::uint16_t* got) {
      note_writes();
      if (static_cast<std::size_t>(calls) == segments.size()) {
        ++calls;
        *got = 0;
        return std::int16_t{0};
      }
      const std::string& s = segments[static_cast<std::size_t>(calls++)];
      std::copy(s.begin(), s.begin() + std::min<std::size_t>(s.size(), size), buf);
      *got = static_cast<std::uint16_t>(std::min<std::size_t>(s.size(), size));
      return std::int16_t{1};
    });
    ASSERT_EQ(store(in.get(), "part.bin"), 0);
    note_writes();  // the last write follows the blob's end
    ASSERT_EQ(fake::read_file("part.bin"), whole);
  }
  ASSERT_GE(calls_before.size(), 3u);

  const int errors[] = {ENOSPC, EIO, EDQUOT};
  for (unsigned n = 1; n <= calls_before.size(); ++n) {
    const int error = errors[(n - 1) % 3];
    const std::string old = bytes(5000, 8);
    fake::write_file("part.bin", old);
    fault_reset();
    fault_arm(fault_op::write, n, error);
    input_blob in(segments);
    EXPECT_EQ(store(in.get(), "part.bin"), error) << n;
    // The old file untouched while nothing was written; then what reached
    // the file before the failure, and nothing of the old content after it.
#if defined(_WIN32)
    // Emptied at the open there: no reservation is tried.
    const std::string expected = whole.substr(0, length_after[n - 1]);
#else
    const std::string expected = length_after[n - 1] == 0 ? old : whole.substr(0, length_after[n - 1]);
#endif
    EXPECT_TRUE(fake::read_file("part.bin") == expected) << n;
    // No segment is asked for after the failure.
    EXPECT_EQ(in.calls, calls_before[n - 1]) << n;
  }
}

TEST_F(Store, FailedCloseReturnsItsErrorNumber) {
  for (const int error : {EIO, ENOSPC, EDQUOT}) {
    fault_reset();
    fault_arm(fault_op::close, 1, error);
    input_blob in({seg100, seg300});
    EXPECT_EQ(store(in.get(), "closed.bin"), error);
  }
}

TEST_F(Store, OutOfMemoryReturnsENOMEMAndReleasesAll) {
  const std::string path = "dir1/dir2/name.bin";
  unsigned allocations;
  {
    input_blob in({seg100, seg300});
    ASSERT_EQ(store(in.get(), path), 0);
    allocations = fault_calls(fault_op::alloc);
  }
  ASSERT_GT(allocations, 0u);
  // Every allocation of a store in turn: the path copies and the buffer.
  for (unsigned n = 1; n <= allocations; ++n) {
    fs::remove_all("dir1");
    fault_reset();
    fault_arm(fault_op::alloc, n, ENOMEM);
    const std::size_t held = open_descriptors();
    input_blob in({seg100, seg300});
    EXPECT_EQ(store(in.get(), path), ENOMEM) << n;
    EXPECT_EQ(in.calls, 0) << n;
    EXPECT_EQ(open_descriptors(), held) << n;
  }
  // Without its own copy of the path there is nothing to name: nothing made.
  fs::remove_all("dir1");
  fault_reset();
  fault_arm(fault_op::alloc, 1, ENOMEM);
  input_blob in({seg100});
  EXPECT_EQ(store(in.get(), path), ENOMEM);
  EXPECT_EQ(tree(dir.path), std::vector<std::string>{});
}

TEST_F(Store, AsksForSegmentsOfTheLow16BitsOfTheLargestSegment) {
  struct size_case {
    std::int32_t max_segment;
    std::uint16_t asked;
  };
  const size_case cases[] = {{300, 300}, {65535, 65535}, {0x10000 + 300, 300}, {0x10000, 0}};
  for (const auto& c : cases) {
    std::vector<std::uint16_t> sizes;
    // Fills all of the buffer it is given: a short buffer shows under valgrind.
    scripted_blob in(c.max_segment, [&](unsigned char* buf, std::uint16_t size, std::uint16_t* got) {
      sizes.push_back(size);
      if (sizes.size() == 3) {
        *got = 0;
        return std::int16_t{0};
      }
      std::fill(buf, buf + size, static_cast<unsigned char>('0' + sizes.size()));
      *got = size;
      return std::int16_t{1};
    });
    EXPECT_EQ(store(in.get(), "sized.bin"), 0) << c.max_segment;
    EXPECT_EQ(sizes, std::vector<std::uint16_t>(3, c.asked)) << c.max_segment;
    EXPECT_EQ(fake::read_file("sized.bin"), std::string(c.asked, '1') + std::string(c.asked, '2'))
        << c.max_segment;
  }
}

TEST_F(Store, SegmentLongerThanTheBufferIsRefused) {
  int calls = 0;
  scripted_blob in(100, [&](unsigned char* buf, std::uint16_t size, std::uint16_t* got) {
    if (++calls > 3) {
      *got = 0;
      return std::int16_t{0};
    }
    std::fill(buf, buf + size, static_cast<unsigned char>('x'));
    *got = static_cast<std::uint16_t>(size + 1);
    return std::int16_t{1};
  });
  EXPECT_EQ(store(in.get(), "over.bin"), EIO);
  EXPECT_EQ(calls, 1);
  // Not a byte from beyond the buffer reaches the file.
  EXPECT_EQ(fake::read_file("over.bin"), "");
}

// Whatever ends a store early (a false claim, or an exception the server
// throws in its callback), what the server delivered before it is in an
// existing file, and a file the store made is gone.
TEST_F(Store, WhatArrivedBeforeAnEarlyEndReachesTheFile) {
  struct early_end {};
  for (const bool throws : {false, true}) {
    int calls = 0;
    scripted_blob in(300, [&](unsigned char* buf, std::uint16_t size, std::uint16_t* got) {
      const std::string& seg = ++calls == 1 ? seg100 : seg300;
      if (calls == 3) {
        if (throws) throw early_end{};
        *got = static_cast<std::uint16_t>(size + 1);
        return std::int16_t{1};
      }
      std::copy(seg.begin(), seg.end(), buf);
      *got = static_cast<std::uint16_t>(seg.size());
      return std::int16_t{1};
    });
    // Over an existing file what arrived is there; a file the store made
    // is removed, so that no partial one passes for a document (Linux: a
    // store on Windows opens once and cannot tell).
    for (const bool existed : {true, !blobdepot::platform::reserves_before_rewrite}) {
      calls = 0;
      std::error_code ec;
      std::filesystem::remove("early.bin", ec);
      if (existed) fake::write_file("early.bin", std::string(1000, 'o'));
      const int fds = open_descriptors();
      if (throws) {
        EXPECT_THROW(store(in.get(), "early.bin"), early_end);
      } else {
        EXPECT_EQ(store(in.get(), "early.bin"), EIO);
      }
      if (existed) {
        EXPECT_EQ(fake::read_file("early.bin"), seg100 + seg300) << throws;
      } else {
        EXPECT_FALSE(std::filesystem::exists("early.bin")) << throws;
      }
      // None left open (Wine closes handles of its own meanwhile).
      EXPECT_LE(open_descriptors(), fds) << throws;
    }
  }
}

}  // namespace
