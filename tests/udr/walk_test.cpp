// Every routine of the UDR module walked through a failure of each platform
// operation in turn (every allocation, open, read, write, close, folder
// made, file removed, status and enumeration call: the first fails, then the
// second, ...), as the engine drives them: after each step the call either
// gave its legacy result or raised an error, and it holds no descriptor, no
// heap block and no reference of the engine's.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Before Firebird's headers: ibase.h defines macros named as the legacy
// records' type codes.
#include "walk.h"

#include "fake_engine.h"
#include "support/files.h"
#include "support/fixture.h"

extern "C" FB_BOOLEAN* firebird_udr_plugin(Firebird::IStatus* status, FB_BOOLEAN* unload_flag,
                                           Firebird::IUdrPlugin* plugin);

unsigned long& walk::injected_total() {
  static unsigned long total = 0;
  return total;
}

namespace {

namespace fs = std::filesystem;
using namespace fake_udr;
using blobdepot::platform::fault_op;

const fields path_in = {varchar(32765)};
const fields row_out = {varchar(1020, 4), chars(4, 4), bigint(), timestamp()};

engine::value text(const std::string& s) { return {false, s, {}}; }

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// One routine's call, and how its outcome is judged.
struct routine_case {
  const char* name;
  bool procedure;
  fields in, out;
  std::function<void()> prepare;
  std::vector<engine::value> args;
};

class walked : public fake::scratch_test {
 protected:
  void SetUp() override { ASSERT_EQ(fe.error, ""); }
  engine fe{firebird_udr_plugin};
};

TEST_F(walked, EveryRoutineThroughEveryFault) {
#if defined(_WIN32)
  GTEST_SKIP() << "handle and heap figures are not exact under Wine; the walk runs on Linux";
#endif
  const std::string content = pattern(600 * 1024);
  const std::string file = dir / "in.bin";
  const std::string folder = dir / "listed";
  const auto files = [&] {
    fs::remove_all(dir / "out");
    fs::create_directories(folder);
    for (const char* name : {"a", "b", "c"}) fake::write_file(folder + "/" + name, name);
    fake::write_file(file, content);
  };
  const ISC_QUAD data = fe.make_blob({pattern(100), pattern(70000), pattern(5)});
  const routine_case cases[] = {
      {"version", false, {}, {integer()}, files, {}},
      {"file_load", false, path_in, {blob()}, files, {text(file)}},
      {"file_store", false, {blob(), varchar(32765)}, {integer()}, files, {engine::value{false, {}, data}, text(dir / "out/a/b.bin")}},
      {"file_remove", false, path_in, {integer()}, files, {text(file)}},
      {"file_list", false, path_in, {blob()}, files, {text(folder)}},
      {"file_entries", true, path_in, row_out, files, {text(folder)}},
      {"file_info", true, path_in, row_out, files, {text(file)}},
      {"file_move", false, {varchar(32765), varchar(32765), boolean()}, {integer()}, files,
       {text(file), text(dir / "out/moved/in.bin"), truth(true)}},
      {"file_append", false, {blob(), varchar(32765)}, {integer()}, files, {engine::value{false, {}, data}, text(dir / "out/a/log")}},
      {"file_load_part", false, {varchar(32765), bigint(), bigint()}, {blob()}, files,
       {text(file), number(5000), number(300000)}},
      {"file_replace", false, {blob(), varchar(32765)}, {integer()}, files, {engine::value{false, {}, data}, text(file)}},
  };
  // What a replacement may leave after any fault: the old file whole or
  // the new one whole, and never a temporary file beside it.
  std::string replaced;
  for (const std::string& s : {pattern(100), pattern(70000), pattern(5)}) replaced += s;
  const auto replace_left_a_whole_file = [&] {
    const std::string now = fake::read_file(file);
    EXPECT_TRUE(now == content || now == replaced) << "a half-written file: " << now.size() << " bytes";
    for (const auto& e : fs::directory_iterator(dir.path)) {
      EXPECT_NE(e.path().filename().string().rfind(".blobdepot-", 0), 0u) << "left behind: " << e.path();
    }
  };
  // An append is whole or absent, and a store's new file is whole or gone,
  // whatever fails: never a part of the blob.
  const auto whole_or_absent = [&](const std::string& path, bool may_be_empty) {
    if (!fs::exists(path)) return;
    const std::string now = fake::read_file(path);
    EXPECT_TRUE(now == replaced || (may_be_empty && now.empty())) << path << ": " << now.size() << " bytes";
  };
  for (const routine_case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::function f;
    engine::procedure p;
    if (c.procedure) {
      p = fe.declare_procedure(c.name, c.in, c.out);
      ASSERT_EQ(p.refusal, "");
    } else {
      f = fe.declare(c.name, c.in, c.out);
      ASSERT_EQ(f.refusal, "");
    }
    message in(c.procedure ? p.in : f.in), out(c.procedure ? p.out : f.out);
    for (std::size_t i = 0; i < c.args.size(); ++i) in.put(static_cast<unsigned>(i), c.args[i]);
    std::string raised;
    raised.reserve(4096);
    int rows = 0;
    engine::result result;
    const std::size_t blobs = fe.blob_count();
    const auto call = [&] {
      raised.clear();
      rows = 0;
      if (c.procedure) {
        std::string error;
        error.reserve(4096);
        fb::IExternalResultSet* set = fe.open(p, in, out, error);
        if (set != nullptr) {
          while (fe.fetch(set, error)) ++rows;
          set->dispose();
        }
        raised.assign(error);
      } else {
        const engine::result r = fe.execute(f, c.args);
        raised.assign(r.raised);
        result.null = r.null;
        result.integer = r.integer;
      }
      fe.forget_blobs_after(blobs);
    };
    for (const fault_op op : walk::all_ops) {
      for (const int error : {EIO, ENOMEM}) {
        walk::run(op, error, c.prepare, call, [&](unsigned, bool hit) {
          EXPECT_EQ(fe.live_references(), 0) << "an engine reference was kept";
          if (std::string(c.name) == "file_replace") replace_left_a_whole_file();
          if (std::string(c.name) == "file_append") whole_or_absent(dir / "out/a/log", true);
          if (std::string(c.name) == "file_store") whole_or_absent(dir / "out/a/b.bin", false);
          if (!hit) {
            EXPECT_EQ(raised, "");
            return;
          }
          // A raised error names what failed; a result is a legacy one.
          if (!raised.empty()) return;
          if (c.procedure) {
            EXPECT_LE(rows, 3);
          } else if (c.out[0].type == SQL_LONG) {
            EXPECT_TRUE(result.integer == -1 || result.integer == 0 || result.integer == error || result.integer == ENOMEM)
                << result.integer;
          }
        });
      }
    }
    if (c.procedure) {
      fe.dispose(p);
    } else {
      fe.dispose(f);
    }
  }
  std::printf("UDR fault walk: %lu injected faults tried\n", walk::injected_total());
}

}  // namespace
