// The exports confined by a blobdepot.conf, walked through a failure of
// every platform operation at each of its calls, for both resolvers: a
// call either succeeds whole or reports its failure; nothing outside the
// root is touched; nothing is left open or allocated.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "walk.h"

namespace walk {
namespace {

namespace fs = std::filesystem;
using fake::input_blob;
using fake::text_arg;
namespace p = blobdepot::platform;

// The module's name for the whole program, set before its first call: a
// blobdepot.conf put beside it confines every export. Without the file
// (the other suites) nothing changes.
struct module_place {
  fake::scratch_dir dir;
  std::string name = (dir.path / "blobdepot.so").string();
  // The pointer handed to the override comes from `name`, kept in the global `place` for the whole
  // run, so it stays valid whatever the override keeps of it.
  module_place() { p::module_file_override(name.c_str()); }
  fs::path conf() const { return dir.path / "blobdepot.conf"; }
};
module_place place;

class ConfinedFaultWalk : public testing::TestWithParam<p::beneath_resolver> {
 protected:
  void SetUp() override {
    fs::create_directories(root / "a");
    fs::create_directories(outside);
    fake::write_file((outside / "file").string(), "OUT");
    // The link is resolved from root/a: one level up is the root, two levels up is the scratch
    // folder, so a/out lands in `outside`, beyond the root; every call through it is expected to
    // be refused.
    fs::create_directory_symlink("../../outside", root / "a" / "out");
    // Restrict names the root's full path, and the wait that follows lets the policy's next look
    // find the new file before any export runs.
    fake::write_file(place.conf().string(), "FileAccess = Restrict " + root.string() + "\n");
    wait_for_the_look();
    // Each test runs once per resolver parameter; TearDown puts the resolver back to unknown.
    p::resolver_force(GetParam());
  }
  void TearDown() override {
    fs::remove(place.conf());
    wait_for_the_look();
    p::resolver_force(p::beneath_resolver::unknown);
  }
  // The policy looks at the file at most once a second.
  static void wait_for_the_look() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

  fake::scratch_dir dir;
  fs::path root = dir.path / "root";
  fs::path outside = dir.path / "outside";
  std::string in(const std::string& rest) const { return (root / rest).string(); }
};

// Each platform operation is failed with each of these two errors, and every check must hold for
// both.
constexpr int errors[] = {EIO, EACCES};

TEST_P(ConfinedFaultWalk, Load) {
  const std::string content(300000, 'c');
  // The first path leaves a and comes back, staying inside the root; the second leaves the root
  // through the link.
  auto path = text_arg::varying(in("a/../a/file"));
  auto out_path = text_arg::varying(in("a/out/file"));
  result_sink blob(2 * content.size());
  for (fault_op op : all_ops) {
    for (int error : errors) {
      const auto prepare = [&] {
        fake::write_file(in("a/file"), content);
        blob.content.clear();
        blob.cb.blob_handle = &blob;
      };
      // The check learns whether the fault was hit: without a hit the load must give a blob, and
      // any blob given must hold all 300000 bytes, so a fault may fail the call but never cut the
      // content short.
      run(op, error, prepare, [&] { file_load(path.get(), blob.get()); }, [&](unsigned, bool hit) {
        if (!hit) {
          EXPECT_FALSE(blob.is_null());
        }
        if (!blob.is_null()) {
          EXPECT_TRUE(blob.content == content);
        }
      });
      // Refused whatever fails.
      run(op, error, [&] { blob.cb.blob_handle = &blob; }, [&] { file_load(out_path.get(), blob.get()); },
          [&](unsigned, bool) { EXPECT_TRUE(blob.is_null()); });
    }
  }
}

TEST_P(ConfinedFaultWalk, Store) {
  // Five segments of 60000 bytes make exactly the 300000 bytes of `whole`.
  const std::vector<std::string> segments(5, std::string(60000, 's'));
  const std::string whole(300000, 's');
  auto path = text_arg::varying(in("new/b/c/file"));
  auto out_path = text_arg::varying(in("a/out/new/file"));
  input_blob input(segments);
  const auto outside_before = fake::tree(outside);
  for (fault_op op : all_ops) {
    for (int error : errors) {
      int result = 0;
      const auto prepare = [&] {
        // The store must make new/b/c itself, so each run starts with no root/new.
        fs::remove_all(root / "new");
        input.next = 0;
      };
      run(op, error, prepare, [&] { result = file_store(input.get(), path.get()); }, [&](unsigned, bool hit) {
        if (!hit) {
          EXPECT_EQ(result, 0);
        }
        if (result == 0) {
          EXPECT_TRUE(fake::read_file(in("new/b/c/file")) == whole);
        }
      });
      run(op, error, [&] { input.next = 0; }, [&] { result = file_store(input.get(), out_path.get()); },
          [&](unsigned, bool) { EXPECT_NE(result, 0); });
      // Compared after each operation and error with the snapshot taken before the loop: a store
      // through the link must leave no file or folder outside.
      EXPECT_EQ(fake::tree(outside), outside_before);
    }
  }
}

TEST_P(ConfinedFaultWalk, RemoveAndList) {
  auto path = text_arg::varying(in("a/gone"));
  auto folder = text_arg::varying(root.string());
  result_sink listing(1 << 16);
  for (fault_op op : all_ops) {
    for (int error : errors) {
      int result = 0;
      run(op, error, [&] { fake::write_file(in("a/gone"), "x"); }, [&] { result = file_remove(path.get()); },
          [&](unsigned, bool hit) {
            if (!hit) {
              EXPECT_EQ(result, 0);
            }
            // a/gone is rewritten before each run, so a result of 0 must match the file being
            // gone, and a failed remove must leave it in place.
            EXPECT_EQ(result == 0, !fs::exists(root / "a" / "gone"));
          });
      run(
          op, error,
          [&] {
            // f1 beside the folder a makes the expected names {a, f1}.
            fake::write_file(in("f1"), "1");
            listing.content.clear();
            listing.cb.blob_handle = &listing;
          },
          [&] { file_list(folder.get(), listing.get()); },
          [&, op](unsigned, bool hit) {
            if (!hit) {
              EXPECT_FALSE(listing.is_null());
            }
            if (listing.is_null()) return;
            // A folder that cannot be opened lists nothing, as unconfined.
            if (hit && op == fault_op::list_open) {
              EXPECT_EQ(listing.content, "");
              return;
            }
            // Whole, whatever numbers a failed status left at 0.
            std::set<std::string> names;
            std::size_t at = 0;
            while (at < listing.content.size()) {
              const std::size_t end = listing.content.find('\n', at);
              const std::string line = listing.content.substr(at, end - at);
              // A line runs up to '\n' and its name is the text after its last tab, so the other
              // fields do not take part in the comparison.
              names.insert(line.substr(line.rfind('\t') + 1));
              at = end + 1;
            }
            EXPECT_EQ(names, (std::set<std::string>{"a", "f1"}));
          });
    }
  }
  // After every run, the file outside still holds its three bytes.
  EXPECT_EQ(fake::read_file((outside / "file").string()), "OUT");
}

// The instances are named "openat2" for the kernel resolver and "walk" for the other.
INSTANTIATE_TEST_SUITE_P(Resolvers, ConfinedFaultWalk,
                         testing::Values(p::beneath_resolver::kernel, p::beneath_resolver::walk),
                         [](const auto& info) { return info.param == p::beneath_resolver::kernel ? "openat2" : "walk"; });

}  // namespace
}  // namespace walk
