// Every platform operation made to fail at each of its calls in turn, for
// each export: the result must be the documented one, nothing may be left
// open or allocated, and the file system must be left as documented.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/files.h"
#include "walk.h"

namespace walk {

unsigned long& injected_total() {
  static unsigned long total = 0;
  return total;
}

namespace {

namespace fs = std::filesystem;
using fake::input_blob;
using fake::scratch_dir;
using fake::text_arg;

class closing_figure : public testing::Environment {
 public:
  void TearDown() override {
    std::printf("fault injection: %lu injected faults tried\n", injected_total());
  }
};
const auto* const figure = testing::AddGlobalTestEnvironment(new closing_figure);

std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7) >> 3);
  return s;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The errors injected: each must come back unchanged where it is reported.
constexpr int io_errors[] = {EIO, ENOSPC, EACCES};

// A name that is UTF-8, and one that is not: both are their bytes.
const char* const names[] = {"donn\xC3\xA9" "es.bin", "caf\xE9.bin"};

// ---- file_load -------------------------------------------------------------

TEST(FaultWalk, Load) {
  scratch_dir dir;
  // Several of the load's large reads, the last one short, each handed out
  // in slices of 4096.
  const std::string content = pattern(3 * 1024 * 1024 + 1808, 1);
  for (const char* name : names) {
    const std::string file = dir / name;
    auto path = text_arg::varying(file);
    result_sink blob(2 * content.size());
    for (fault_op op : all_ops) {
      for (int error : io_errors) {
        const auto prepare = [&] {
          fake::write_file(file, content);
          blob.content.clear();
          blob.segments = 0;
          blob.cb.blob_handle = &blob;
        };
        const auto call = [&] { file_load(path.get(), blob.get()); };
        run(op, error, prepare, call, [&](unsigned, bool hit) {
          // The once-a-second look at blobdepot.conf may fall in any call;
          // what its failure does is the policy's tests' to say.
          if (hit && op == fault_op::config) return;
          // Loading never changes the file, whatever failed.
          EXPECT_TRUE(fake::read_file(file) == content);
          ASSERT_FALSE(blob.overflow);
          bool null = false;
          if (hit) {
            switch (op) {
              case fault_op::alloc:  // a copy of the path, or the transfer buffer
                null = true;
                break;
              case fault_op::read:  // a blob cut short must not pass as whole
                null = true;
                break;
              case fault_op::open:
                // One attempt: the argument's bytes are the name.
                null = true;
                break;
              case fault_op::size:  // the size bounds the load: without it, none
                null = true;
                EXPECT_EQ(blob.segments, 0);
                break;
              case fault_op::close:  // closing a file only read loses nothing
                break;
              default:
                ADD_FAILURE() << "file_load has no business calling " << op_name(op);
            }
          }
          EXPECT_EQ(blob.is_null(), null);
          if (!null) {
            EXPECT_TRUE(blob.content == content);  // not printed: megabytes
          }
        });
      }
    }
  }
}

// ---- file_store ------------------------------------------------------------

struct store_fixture {
  std::string root;
  bool chain_exists;  // the parent chain a/b/c and an older, longer file are there
  std::string file() const { return root + "/a/b/c/out.bin"; }
};

TEST(FaultWalk, Store) {
  scratch_dir dir;
  // Small segments, then enough large ones for several of the store's
  // writes from the buffer the blob fills in place.
  std::vector<std::string> segments = {pattern(100, 2), pattern(300, 3), pattern(7, 4),
                                       pattern(5000, 5), pattern(1, 6)};
  for (unsigned i = 0; i < 20; ++i) segments.push_back(pattern(65535, 10 + i));
  std::string whole;
  for (const auto& s : segments) whole += s;
  const std::string older = pattern(whole.size() + 999, 9);
  for (bool chain_exists : {false, true}) {
    const store_fixture fx{dir / (chain_exists ? "existing" : "missing"), chain_exists};
    auto path = text_arg::varying(fx.file());
    input_blob input(segments);
    for (fault_op op : all_ops) {
      for (int error : io_errors) {
        int result = 0;
        const auto prepare = [&] {
          fs::remove_all(fx.root);
          fs::create_directory(fx.root);
          if (fx.chain_exists) {
            fs::create_directories(fx.root + "/a/b/c");
            fake::write_file(fx.file(), older);
          }
          input.next = 0;
        };
        const auto call = [&] { result = file_store(input.get(), path.get()); };
        run(op, error, prepare, call, [&](unsigned n, bool hit) {
          // The once-a-second look at blobdepot.conf may fall in any call;
          // what its failure does is the policy's tests' to say.
          if (hit && op == fault_op::config) return;
          const std::string now = exists(fx.file()) ? fake::read_file(fx.file()) : "<none>";
          const std::string before = fx.chain_exists ? older : "<none>";
          if (!hit) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(now == whole);
            return;
          }
          switch (op) {
            case fault_op::alloc:
              // A path copy or the transfer buffer, all had before the
              // open: an existing file is never truncated for want of
              // memory.
              EXPECT_EQ(result, ENOMEM);
              EXPECT_TRUE(now == before);
              break;
            case fault_op::make_folder:
              if (fx.chain_exists) {
                // The chain stands: the open decides, and succeeds.
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(now == whole);
              } else {
                // Levels made before the failure stay; the store says why
                // the level could not be made.
                EXPECT_EQ(result, error);
                EXPECT_EQ(now, "<none>");
                EXPECT_FALSE(exists(fx.root + "/a/b/c"));
              }
              break;
            case fault_op::status:
              // Asked only of a level that exists; its failure matters only
              // through the open, which succeeds.
              EXPECT_EQ(result, 0);
              EXPECT_TRUE(now == whole);
              break;
            case fault_op::open:
              EXPECT_EQ(result, error);
              EXPECT_TRUE(now == before);
              EXPECT_TRUE(fs::is_directory(fx.root + "/a/b/c"));
              break;
            case fault_op::write:
              // A file the store made goes. An existing one is untouched
              // while nothing was written, then keeps what the writes
              // before the failure put there: a part of the blob's start,
              // nothing from after it, nothing of the old content.
              EXPECT_EQ(result, error);
              if (!fx.chain_exists) {
                EXPECT_EQ(now, "<none>");
              } else if (n == 1) {
                EXPECT_TRUE(now == older);
              } else {
                EXPECT_LT(now.size(), whole.size());
                EXPECT_TRUE(whole.compare(0, now.size(), now) == 0);
              }
              break;
            case fault_op::close:
              // Reported, not hidden behind a 0; a file the store made goes.
              EXPECT_EQ(result, error);
              if (fx.chain_exists) {
                EXPECT_EQ(whole.compare(0, now.size(), now), 0);
              } else {
                EXPECT_EQ(now, "<none>");
              }
              break;
            case fault_op::reserve:
              // Before any old byte is touched: the old file whole, no new one.
              EXPECT_EQ(result, error);
              EXPECT_TRUE(now == before);
              break;
            case fault_op::size:
            case fault_op::truncate:
              // Asked once everything is written (the old, longer file cut
              // to the new length): the file holds the blob, a new one goes.
              EXPECT_EQ(result, error);
              if (fx.chain_exists) {
                EXPECT_TRUE(now == whole);
              } else {
                EXPECT_EQ(now, "<none>");
              }
              break;
            default:
              ADD_FAILURE() << "file_store has no business calling " << op_name(op);
          }
        });
      }
    }
  }
}

// ---- file_remove -----------------------------------------------------------

TEST(FaultWalk, Remove) {
  scratch_dir dir;
  for (const char* name : names) {
    const std::string file = dir / name;
    auto path = text_arg::varying(file);
    for (fault_op op : all_ops) {
      for (int error : io_errors) {
        int result = 0;
        const auto prepare = [&] { fake::write_file(file, "doomed"); };
        const auto call = [&] { result = file_remove(path.get()); };
        run(op, error, prepare, call, [&](unsigned, bool hit) {
          // The once-a-second look at blobdepot.conf may fall in any call;
          // what its failure does is the policy's tests' to say.
          if (hit && op == fault_op::config) return;
          bool removed = true;
          if (hit) {
            switch (op) {
              case fault_op::alloc:
                removed = false;
                break;
              case fault_op::remove:
                // One attempt: the argument's bytes are the name.
                removed = false;
                break;
              default:
                ADD_FAILURE() << "file_remove has no business calling " << op_name(op);
            }
          }
          EXPECT_EQ(result, removed ? 0 : -1);
          EXPECT_EQ(exists(file), !removed);
        });
      }
    }
  }
}

// ---- file_list -------------------------------------------------------------

std::set<std::string> lines_of(const std::string& listing) {
  std::set<std::string> lines;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) lines.insert(line + "\n");
  return lines;
}

std::string line_for(const std::string& dir, const std::string& name, bool failed_status) {
  struct stat st;
  const bool ok = ::stat((dir + "/" + name).c_str(), &st) == 0;
  const bool is_dir = ok && S_ISDIR(st.st_mode);
  const long long size = failed_status || !ok ? 0 : st.st_size;
  const long long time = failed_status || !ok ? 0 : static_cast<std::int32_t>(st.st_mtime);
  return std::string(is_dir ? "d" : "f") + "\t" + std::to_string(size) + "\t" +
         std::to_string(time) + "\t" + name + "\n";
}

TEST(FaultWalk, List) {
  scratch_dir dir;
  const std::string root = dir / "listed";
  const std::vector<std::string> entries = {"a.txt", "sub", "link", ".profile",
                                            "\xC3\xA9t\xC3\xA9.bin"};
  fs::create_directory(root);
  fake::write_file(root + "/a.txt", "0123456789");
  fs::create_directory(root + "/sub");
  fs::create_directory_symlink("sub", root + "/link");
  fake::write_file(root + "/.profile", "p");
  fake::write_file(root + "/\xC3\xA9t\xC3\xA9.bin", pattern(3000, 7));
  std::set<std::string> expected;
  for (const auto& e : entries) expected.insert(line_for(root, e, false));

  auto path = text_arg::varying(root);
  result_sink blob(64 * 1024);
  // Lack of memory or descriptors too: at the start that is NULL, not the
  // empty listing of a folder that cannot be opened.
  const int errors[] = {EIO, ENOSPC, EACCES, ENOMEM, EMFILE, ENFILE};
  for (fault_op op : all_ops) {
    for (int error : errors) {
      const auto prepare = [&] {
        blob.content.clear();
        blob.segments = 0;
        blob.cb.blob_handle = &blob;
      };
      const auto call = [&] { file_list(path.get(), blob.get()); };
      run(op, error, prepare, call, [&](unsigned, bool hit) {
          // The once-a-second look at blobdepot.conf may fall in any call;
          // what its failure does is the policy's tests' to say.
          if (hit && op == fault_op::config) return;
        ASSERT_FALSE(blob.overflow);
        const std::set<std::string> got = lines_of(blob.content);
        if (!hit) {
          EXPECT_FALSE(blob.is_null());
          EXPECT_EQ(got, expected);
          EXPECT_EQ(blob.segments, static_cast<int>(entries.size()));
          return;
        }
        switch (op) {
          case fault_op::alloc:  // the decoded path
          case fault_op::list_advance:  // a listing cut short must not pass as whole
            EXPECT_TRUE(blob.is_null());
            break;
          case fault_op::list_open:
            // Cannot start for lack of resources: NULL. Cannot be opened:
            // empty, not NULL.
            EXPECT_EQ(blob.is_null(), error == ENOMEM || error == EMFILE || error == ENFILE);
            EXPECT_EQ(blob.segments, 0);
            break;
          case fault_op::status: {
            // That entry is still listed, with 0 for its size and time.
            EXPECT_FALSE(blob.is_null());
            EXPECT_EQ(blob.segments, static_cast<int>(entries.size()));
            std::vector<std::string> differing;
            std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(),
                                std::back_inserter(differing));
            ASSERT_EQ(differing.size(), 1u) << blob.content;
            const std::string name = differing[0].substr(differing[0].rfind('\t') + 1);
            EXPECT_EQ(differing[0], line_for(root, name.substr(0, name.size() - 1), true));
            break;
          }
          default:
            ADD_FAILURE() << "file_list has no business calling " << op_name(op);
        }
      });
    }
  }
}

// ---- the walk itself -------------------------------------------------------

// A walk that would not notice a leak would prove nothing.
TEST(FaultWalk, SeesWhatACallLeaves) {
  // Each call keeps what it takes; all of it is given back afterwards.
  const auto call_that_keeps = [](bool block, bool descriptor) {
    void* kept[4] = {};
    int descriptors[4] = {-1, -1, -1, -1};
    int calls = 0;
    run(fault_op::alloc, ENOMEM, [] {}, [&] {
      if (calls == 4) return;
      if (block) kept[calls] = std::malloc(4096);
      if (descriptor) descriptors[calls] = ::open("/proc/self/stat", O_RDONLY);
      ++calls;
    }, [](unsigned, bool) {});
    for (int i = 0; i < calls; ++i) {
      std::free(kept[i]);
      if (descriptors[i] >= 0) ::close(descriptors[i]);
    }
  };
  EXPECT_NONFATAL_FAILURE(call_that_keeps(false, true), "a descriptor was left open");
  if (heap_in_use() == 0) {
    GTEST_SKIP() << "no heap figures: the heap is a sanitizer's or valgrind's, or glibc's cache is on";
  }
  EXPECT_NONFATAL_FAILURE(call_that_keeps(true, false), "heap blocks were left behind");
}

// ---- version ---------------------------------------------------------------

TEST(FaultWalk, VersionCallsNothing) {
  for (fault_op op : all_ops) {
    int result = 0;
    const unsigned hits = run(op, EIO, [] {}, [&] { result = version(); },
                              [&](unsigned, bool hit) { EXPECT_FALSE(hit); });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(hits, 0u);
  }
}

}  // namespace
}  // namespace walk
