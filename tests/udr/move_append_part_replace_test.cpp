// The four functions the UDR module has and the legacy module lacks: file_move,
// file_append, file_load_part, file_replace. Their rules through the fake
// engine, and what only the system shows through the built module: a move
// across file systems, RENAME_NOREPLACE, appends of many threads, parts of
// a sparse file past 4 GiB, a replacement stopped half-way.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "fake_engine.h"
#include "support/files.h"

const std::string& tested_module();

namespace {

namespace fs = std::filesystem;
using namespace fake_udr;
// By path, on both systems (a path is wide text on Windows).
std::string read_file(const fs::path& p) { return fake::read_file(p.string()); }
void write_file(const fs::path& p, const std::string& content) { fake::write_file(p.string(), content); }

const fields path_in = {varchar(32765)};
const fields write_in = {blob(), varchar(32765)};
const fields move_in = {varchar(32765), varchar(32765), boolean()};
const fields part_in = {varchar(32765), bigint(), bigint()};
const fields int_out = {integer()};
const fields blob_out = {blob()};

engine::value text(const std::string& s) { return {false, s, {}}; }
engine::value null() { return {}; }
engine::value blob_arg(ISC_QUAD id) { return {false, {}, id}; }

#if defined(_WIN32)
constexpr int is_folder = EACCES;  // what Windows answers for a folder opened as a file
#else
constexpr int is_folder = EISDIR;
#endif

class move_append_part_replace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fe.error, "") << tested_module();
    move = fe.declare("file_move", move_in, int_out);
    append = fe.declare("file_append", write_in, int_out);
    replace = fe.declare("file_replace", write_in, int_out);
    part = fe.declare("file_load_part", part_in, blob_out);
    for (auto* f : {&move, &append, &replace, &part}) ASSERT_EQ(f->refusal, "");
  }
  void TearDown() override {
    for (auto* f : {&move, &append, &replace, &part}) fe.dispose(*f);
    EXPECT_EQ(fe.live_references(), 0) << "the module kept an engine reference";
  }
  int moved(const std::string& from, const std::string& to, bool replacing) {
    const engine::result r = fe.execute(move, {text(from), text(to), truth(replacing)});
    EXPECT_EQ(r.raised, "");
    return r.integer;
  }
  int written(engine::function& f, const std::string& data, const std::string& path) {
    const engine::result r = fe.execute(f, {blob_arg(fe.make_blob({data})), text(path)});
    EXPECT_EQ(r.raised, "");
    return r.integer;
  }
  // The part's content, or "NULL".
  std::string part_of(const std::string& path, engine::value offset, engine::value length) {
    const engine::result r = fe.execute(part, {text(path), offset, length});
    EXPECT_EQ(r.raised, "");
    return r.null ? "NULL" : fe.content(r.blob_id);
  }
  // Names in `folder` that none of the calls left there by design.
  static std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".blobdepot-", 0) == 0) names.push_back(name);
    }
    return names;
  }

  engine fe{tested_module()};
  fake::scratch_dir dir;
  fake::working_dir cwd{dir.path};
  engine::function move, append, replace, part;
};

TEST_F(move_append_part_replace, setup_takes_the_declared_types_only) {
  struct declaration {
    const char* name;
    fields in, out;
    bool accepted;
  };
  const declaration table[] = {
      {"file_move", {varchar(10), varchar(10), integer()}, int_out, false},
      {"file_move", {varchar(10), varchar(10)}, int_out, false},
      {"file_move", move_in, blob_out, false},
      {"file_load_part", {varchar(10), integer(), bigint()}, blob_out, false},
      {"file_load_part", part_in, int_out, false},
      {"file_append", {varchar(10), varchar(10)}, int_out, false},
      {"file_replace", write_in, {bigint()}, true},
  };
  for (const declaration& d : table) {
    SCOPED_TRACE(d.name);
    engine::function f = fe.declare(d.name, d.in, d.out);
    EXPECT_EQ(f.refusal.empty(), d.accepted) << f.refusal;
    if (d.accepted) fe.dispose(f);
  }
}

// NULLs and empty paths give the legacy answers (-1, NULL) before any file
// is touched; NULL for `replace` replaces nothing.
TEST_F(move_append_part_replace, nulls_and_unusable_arguments) {
  const ISC_QUAD data = fe.make_blob({"abc"});
  const std::size_t blobs = fe.blob_count();
  for (const engine::value& path : {null(), text("")}) {
    EXPECT_EQ(fe.execute(move, {path, text("t"), truth(true)}).integer, -1);
    EXPECT_EQ(fe.execute(move, {text("s"), path, truth(true)}).integer, -1);
    EXPECT_EQ(fe.execute(append, {blob_arg(data), path}).integer, -1);
    EXPECT_EQ(fe.execute(replace, {blob_arg(data), path}).integer, -1);
    EXPECT_TRUE(fe.execute(part, {path, number(0), null()}).null);
  }
  EXPECT_EQ(fe.execute(append, {null(), text("a.txt")}).integer, -1);
  EXPECT_EQ(fe.execute(replace, {null(), text("a.txt")}).integer, -1);
  EXPECT_FALSE(fs::exists(dir.path / "a.txt"));
  write_file(dir.path / "s", "s");
  write_file(dir.path / "t", "t");
  EXPECT_EQ(fe.execute(move, {text("s"), text("t"), null()}).integer, EEXIST);
  EXPECT_EQ(read_file(dir.path / "t"), "t");
  for (const auto& [offset, length] : {std::pair{null(), null()}, {number(-1), null()}, {number(0), number(-1)}}) {
    EXPECT_TRUE(fe.execute(part, {text("s"), offset, length}).null);
  }
  EXPECT_EQ(fe.blob_count(), blobs) << "a blob was made for a NULL result";
}

TEST_F(move_append_part_replace, move_renames_and_answers_each_refusal) {
  const fs::path& d = dir.path;
  write_file(d / "a", "A");
  write_file(d / "b", "B");
  fs::create_directories(d / "folder/inner");
  write_file(d / "folder/inner/f", "F");
  fs::create_directory(d / "empty");
  struct step {
    const char* from;
    const char* to;
    bool replace;
    int result;
  };
  const step steps[] = {
      {"a", "b", false, EEXIST},              // RENAME_NOREPLACE / no MOVEFILE_REPLACE_EXISTING
      {"a", "b", true, 0},                    // b now holds A
      {"a", "c", false, ENOENT},              // a is gone
      {"missing", "new/chain/x", false, ENOENT},
      {"b", "made/on/the/way", false, 0},     // folders made as a store makes them
      {"folder", "empty", true, EEXIST},      // a folder never replaces one, even asked
      {"folder", "archive/folder", false, 0}, // folders move
      {"made/on/the/way", "archive", true, is_folder},  // a file never replaces a folder
  };
  for (const step& s : steps) {
    EXPECT_EQ(moved(s.from, s.to, s.replace), s.result) << s.from << " -> " << s.to;
  }
  EXPECT_FALSE(fs::exists(d / "new")) << "a failed move made the target's folders";
  EXPECT_EQ(read_file(d / "made/on/the/way"), "A");
  EXPECT_EQ(read_file(d / "archive/folder/inner/f"), "F");
  EXPECT_TRUE(fs::is_empty(d / "empty"));
}

#if !defined(_WIN32)
// A cancel while an append waits for the lock ends the wait at the next
// question to the engine (a ping), with the engine's error: not 30 s later.
TEST_F(move_append_part_replace, append_waiting_for_the_lock_ends_at_the_engines_error) {
  write_file(dir.path / "held.log", "kept\n");
  const int fd = ::open((dir.path / "held.log").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = INT64_MAX - 1;
  lock.l_len = 1;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  fe.fail(call::ping, 2);
  const auto start = std::chrono::steady_clock::now();
  const engine::result r = fe.execute(append, {blob_arg(fe.make_blob({"never\n"})), text("held.log")});
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(fd);
  EXPECT_EQ(r.raised, "fake engine: the call failed");
  EXPECT_LT(waited, std::chrono::seconds(2));
  EXPECT_EQ(read_file(dir.path / "held.log"), "kept\n");
}

// Whole or absent: an append that fails after its first bytes reached the
// file (the blob's read fails, a write fails) leaves the file at the length
// it had, so that the next record never follows a torn one.
TEST_F(move_append_part_replace, failed_append_cuts_the_file_back) {
  const std::string old = "first record\n";
  // 3 MiB in whole segments: the first MiB is written before the failure.
  std::vector<std::string> segments(48, std::string(65535, 'r'));
  struct failing {
    call what;
    int nth;
    const char* raised;
  };
  // (The shutdown first: the next fail() ends it.)
  for (const failing& t : {failing{call::shutdown, 30, "fake engine: connection shutdown"},
                           failing{call::get_segment, 40, "fake engine: the call failed"}}) {
    SCOPED_TRACE(int(t.what));
    write_file(dir.path / "log.bin", old);
    fe.fail(t.what, t.nth);
    const engine::result r = fe.execute(append, {blob_arg(fe.make_blob(segments)), text("log.bin")});
    EXPECT_EQ(r.raised, t.raised);
    EXPECT_EQ(read_file(dir.path / "log.bin"), old);
  }
  // The next append lands right after the last whole record.
  EXPECT_EQ(written(append, "second\n", "log.bin"), 0);
  EXPECT_EQ(read_file(dir.path / "log.bin"), old + "second\n");
}

// An append that cannot have the file's lock (another holder keeps it) waits
// a bounded time, then gives EAGAIN and writes nothing: a server thread is
// never held for good. The wait is 30 s.
TEST_F(move_append_part_replace, append_that_cannot_lock_gives_up_with_EAGAIN) {
  write_file(dir.path / "held.log", "kept\n");
  const int fd = ::open((dir.path / "held.log").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = INT64_MAX - 1;  // the byte the module locks
  lock.l_len = 1;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(written(append, "never\n", "held.log"), EAGAIN);
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(fd);
  EXPECT_GE(waited, std::chrono::seconds(25));
  // The engine was asked all along (every 250 ms), so that a cancel is met.
  EXPECT_GE(fe.pings(), 25 * 4 / 2);
  EXPECT_EQ(read_file(dir.path / "held.log"), "kept\n");
  // The holder gone, the next append goes through.
  EXPECT_EQ(written(append, "now\n", "held.log"), 0);
  EXPECT_EQ(read_file(dir.path / "held.log"), "kept\nnow\n");
}
#endif

TEST_F(move_append_part_replace, append_adds_at_the_end_and_makes_the_file) {
  EXPECT_EQ(written(append, "one\n", "logs/day/app.log"), 0);
  EXPECT_EQ(written(append, "", "logs/day/app.log"), 0);
  EXPECT_EQ(written(append, std::string(200000, 'x') + "\n", "logs/day/app.log"), 0);
  EXPECT_EQ(written(append, "three\n", "logs/day/app.log"), 0);
  EXPECT_EQ(read_file(dir.path / "logs/day/app.log"), "one\n" + std::string(200000, 'x') + "\nthree\n");
  EXPECT_EQ(written(append, "x", "logs"), is_folder);
  write_file(dir.path / "plain", "p");
  EXPECT_EQ(written(append, "x", "plain/child"), ENOTDIR);
}

TEST_F(move_append_part_replace, load_part_takes_the_bytes_asked_for) {
  std::string bytes(10000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 97);
  write_file(dir.path / "f.bin", bytes);
  struct asked {
    engine::value offset, length;
    std::string expected;
  };
  const asked table[] = {
      {number(0), null(), bytes},
      {number(0), number(10000), bytes},
      {number(9000), null(), bytes.substr(9000)},
      {number(4095), number(4098), bytes.substr(4095, 4098)},
      {number(9999), number(50), bytes.substr(9999)},
      {number(10000), null(), ""},   // at the end: empty, not NULL
      {number(1), number(0), ""},
      {number(123456789), number(5), ""},
  };
  for (const asked& a : table) {
    EXPECT_EQ(part_of("f.bin", a.offset, a.length), a.expected);
  }
  EXPECT_EQ(part_of("missing.bin", number(0), null()), "NULL");
  fs::create_directory(dir.path / "folder");
  EXPECT_EQ(part_of("folder", number(0), null()), "NULL");
}

TEST_F(move_append_part_replace, replace_puts_a_new_file_in_place) {
  write_file(dir.path / "doc.txt", "old content, longer");
  EXPECT_EQ(written(replace, "new", "doc.txt"), 0);
  EXPECT_EQ(read_file(dir.path / "doc.txt"), "new");
  EXPECT_EQ(written(replace, "fresh", "sub/folder/doc.txt"), 0);
  EXPECT_EQ(read_file(dir.path / "sub/folder/doc.txt"), "fresh");
  EXPECT_EQ(written(replace, "x", "sub"), EISDIR);
  EXPECT_TRUE(leftovers(dir.path).empty());
  EXPECT_TRUE(leftovers(dir.path / "sub/folder").empty());
}

// The engine fails to deliver the blob half-way: the old file stays whole
// and no temporary file is left, whichever segment failed.
TEST_F(move_append_part_replace, replace_stopped_by_the_engine_leaves_the_old_file) {
  write_file(dir.path / "doc.txt", "old");
  for (int nth = 1; nth <= 3; ++nth) {
    const ISC_QUAD data = fe.make_blob({std::string(70000, 'a'), std::string(70000, 'b'), "c"});
    fe.fail(call::get_segment, nth);
    const engine::result r = fe.execute(replace, {blob_arg(data), text("doc.txt")});
    EXPECT_NE(r.raised, "") << nth;
    EXPECT_EQ(read_file(dir.path / "doc.txt"), "old");
    EXPECT_TRUE(leftovers(dir.path).empty()) << nth;
  }
}

#if !defined(_WIN32)
// A new file: a hard link to the old one keeps the old content, and the
// replacement has a new inode.
TEST_F(move_append_part_replace, replace_leaves_hard_links_with_the_old_content) {
  write_file(dir.path / "doc.txt", "old");
  fs::create_hard_link(dir.path / "doc.txt", dir.path / "link.txt");
  struct stat before{}, after{};
  ASSERT_EQ(::stat((dir.path / "doc.txt").c_str(), &before), 0);
  EXPECT_EQ(written(replace, "new", "doc.txt"), 0);
  ASSERT_EQ(::stat((dir.path / "doc.txt").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(read_file(dir.path / "link.txt"), "old");
}

// A failed move takes back the folders it made for its target (each only
// while empty), and a move onto the same entry (the same path, another
// name of the same file) is done before it starts: 0, whatever `replace`.
TEST_F(move_append_part_replace, failed_moves_leave_no_folders_and_moves_onto_themselves_are_no_ops) {
  const fs::path& d = dir.path;
  fs::create_directories(d / "src");
  write_file(d / "src/f", "F");
  write_file(d / "same.txt", "same");
  fs::create_hard_link(d / "same.txt", d / "other.txt");
  fs::create_directories(d / "kept");
  write_file(d / "kept/x", "X");
  struct step {
    const char* from;
    const char* to;
    bool replace;
    int result;
  };
  const step steps[] = {
      {"src", "src/a/b/c", false, EINVAL},        // into its own subfolder
      {"same.txt", "same.txt", false, 0},         // the same path
      {"same.txt", "same.txt", true, 0},
      {"same.txt", "./other.txt", false, 0},      // another name of the same file
      {"same.txt", "other.txt", true, 0},
      {"src", "src", false, 0},                   // a folder onto itself
      {"src/f", "kept/x/deeper/f", false, ENOTDIR},  // a level is a file: nothing made
  };
  for (const step& t : steps) {
    EXPECT_EQ(moved(t.from, t.to, t.replace), t.result) << t.from << " -> " << t.to;
  }
  EXPECT_FALSE(fs::exists(d / "src/a")) << "the failed move left the folders it made";
  EXPECT_EQ(read_file(d / "src/f"), "F");
  EXPECT_EQ(read_file(d / "same.txt"), "same");
  EXPECT_EQ(read_file(d / "other.txt"), "same");
  EXPECT_EQ(read_file(d / "kept/x"), "X");
}

// A full file system (a tmpfs of 4 MiB mounted here) never costs the old
// file: a store over it reserves the new content's room first (ENOSPC, the
// old file whole), a new file that cannot be written whole goes, and an
// append is cut back to the record before it.
TEST_F(move_append_part_replace, a_full_file_system_keeps_what_was_there) {
  const fs::path mnt = dir.path / "full";
  fs::create_directory(mnt);
  if (::mount("blobdepot-test", mnt.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
  }
  engine::function store = fe.declare("file_store", write_in, int_out);
  const std::string old(3u << 20, 'o');
  const std::string record = "record 1\n";
  write_file(mnt / "old.bin", old);
  write_file(mnt / "log", record);
  // 6 MiB in whole segments: more than the 4 MiB, less than a blob's limit.
  const std::vector<std::string> big(96, std::string(65536, 'n'));
  const auto call = [&](engine::function& f, const std::string& path) {
    const engine::result r = fe.execute(f, {blob_arg(fe.make_blob(big)), text(path)});
    EXPECT_EQ(r.raised, "");
    return r.integer;
  };
  EXPECT_EQ(call(store, "full/old.bin"), ENOSPC);
  EXPECT_TRUE(read_file(mnt / "old.bin") == old) << "the old file was touched";
  EXPECT_EQ(call(store, "full/new.bin"), ENOSPC);
  EXPECT_FALSE(fs::exists(mnt / "new.bin")) << "a new file was left cut short";
  EXPECT_EQ(call(append, "full/log"), ENOSPC);
  EXPECT_EQ(read_file(mnt / "log"), record);
  // The room is free again: a store that fits goes through.
  EXPECT_EQ(written(store, "fits", "full/old.bin"), 0);
  EXPECT_EQ(read_file(mnt / "old.bin"), "fits");
  fe.dispose(store);
  EXPECT_EQ(::umount2(mnt.c_str(), MNT_DETACH), 0);
}

TEST_F(move_append_part_replace, moves_across_file_systems_are_EXDEV_and_copy_nothing) {
  const fs::path mnt = dir.path / "tmpfs";
  fs::create_directory(mnt);
  if (::mount("blobdepot-test", mnt.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
  }
  write_file(dir.path / "here.txt", "here");
  EXPECT_EQ(moved("here.txt", "tmpfs/there.txt", true), EXDEV);
  EXPECT_EQ(moved("here.txt", "tmpfs/new/folder/there.txt", false), EXDEV);
  EXPECT_FALSE(fs::exists(mnt / "there.txt"));
  EXPECT_FALSE(fs::exists(mnt / "new")) << "the failed move left the folders it made";
  EXPECT_EQ(read_file(dir.path / "here.txt"), "here");
  write_file(mnt / "inside.txt", "in");
  EXPECT_EQ(moved("tmpfs/inside.txt", "out.txt", false), EXDEV);
  EXPECT_TRUE(fs::exists(mnt / "inside.txt"));
  EXPECT_EQ(::umount2(mnt.c_str(), MNT_DETACH), 0);
}

// Two moves onto one name, started together, many times: RENAME_NOREPLACE
// lets exactly one through each time, and the other's file stays.
TEST_F(move_append_part_replace, no_replace_lets_one_of_two_racing_moves_through) {
  engine other(tested_module());
  engine::function move2 = other.declare("file_move", move_in, int_out);
  for (int round = 0; round < 50; ++round) {
    write_file(dir.path / "x", "x");
    write_file(dir.path / "y", "y");
    int rx = -2, ry = -2;
    std::thread a([&] { rx = fe.execute(move, {text("x"), text("target"), truth(false)}).integer; });
    std::thread b([&] { ry = other.execute(move2, {text("y"), text("target"), truth(false)}).integer; });
    a.join();
    b.join();
    ASSERT_TRUE((rx == 0 && ry == EEXIST) || (rx == EEXIST && ry == 0)) << rx << " " << ry;
    const std::string winner = read_file(dir.path / "target");
    EXPECT_TRUE(fs::exists(dir.path / (winner == "x" ? "y" : "x")));
    fs::remove(dir.path / "target");
    fs::remove(dir.path / "x");
    fs::remove(dir.path / "y");
  }
  other.dispose(move2);
}

// 16 threads, each its own attachment's item, append records of many
// sizes (up to 3 MiB, past the 1 MiB write): every record is whole.
TEST_F(move_append_part_replace, appends_of_sixteen_threads_never_interleave) {
  constexpr int threads = 16, each = 12;
  std::vector<std::thread> pool;
  std::vector<int> failures(threads, 0);
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      engine own(tested_module());
      engine::function f = own.declare("file_append", write_in, int_out);
      for (int i = 0; i < each; ++i) {
        const std::size_t size = (i % 4 == 3) ? (3u << 20) : std::size_t(100 + 7919 * i);
        const std::string record = std::string(1, char('A' + t)) + std::string(size, char('a' + t)) + "\n";
        // Segments of the engine's usual size, so that one record takes
        // many blob calls while the others wait.
        std::vector<std::string> segments;
        for (std::size_t at = 0; at < record.size(); at += 32768) segments.push_back(record.substr(at, 32768));
        const engine::result r = own.execute(f, {blob_arg(own.make_blob(segments)), text("shared.log")});
        if (r.integer != 0 || !r.raised.empty()) ++failures[t];
      }
      own.dispose(f);
    });
  }
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0) << t;
  const std::string log = read_file(dir.path / "shared.log");
  std::size_t at = 0;
  int records = 0;
  while (at < log.size()) {
    const std::size_t end = log.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const char head = log[at];
    ASSERT_TRUE(head >= 'A' && head < 'A' + threads) << "at byte " << at;
    ASSERT_EQ(log.find_first_not_of(char(head - 'A' + 'a'), at + 1), end) << "a record was interleaved at " << at;
    at = end + 1;
    ++records;
  }
  EXPECT_EQ(records, threads * each);
}

// A sparse file of 5 GiB: parts from past 4 GiB stream like any other, and
// a part longer than a blob holds is NULL before anything is read.
TEST_F(move_append_part_replace, parts_of_a_sparse_five_gib_file) {
  const fs::path big = dir.path / "big.bin";
  constexpr std::uint64_t five = std::uint64_t{5} << 30;
  const std::uint64_t marks[] = {0, (std::uint64_t{4} << 30) - 3, (std::uint64_t{4} << 30) + 12345, five - 5};
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(five)), 0);
    for (const std::uint64_t m : marks) ASSERT_EQ(::pwrite(fd, "MARK!", 5, static_cast<off_t>(m)), 5);
    ::close(fd);
  }
  for (const std::uint64_t m : marks) {
    EXPECT_EQ(part_of("big.bin", number(static_cast<int64_t>(m)), number(5)), "MARK!") << m;
  }
  EXPECT_EQ(part_of("big.bin", number(static_cast<int64_t>(five - 2)), null()), "K!");
  EXPECT_EQ(part_of("big.bin", number(static_cast<int64_t>(five)), null()), "");
  const std::string mib = part_of("big.bin", number(static_cast<int64_t>(marks[2]) - (1 << 19)), number(1 << 20));
  ASSERT_EQ(mib.size(), std::size_t{1} << 20);
  EXPECT_EQ(mib.substr(1 << 19, 5), "MARK!");
  const std::size_t blobs = fe.blob_count();
  EXPECT_EQ(part_of("big.bin", number(0), null()), "NULL") << "5 GiB cannot be one blob";
  EXPECT_EQ(part_of("big.bin", number(1), number(int64_t{1} << 32)), "NULL");
  EXPECT_EQ(fe.blob_count(), blobs);
}

TEST_F(move_append_part_replace, append_and_replace_refuse_what_is_not_a_regular_file) {
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(written(append, "x", "fifo"), ENXIO);
  EXPECT_EQ(written(replace, "x", "fifo"), ENXIO);
  EXPECT_EQ(written(append, "x", "/dev/null"), ENXIO);
  EXPECT_TRUE(fs::is_fifo(dir.path / "fifo"));
  EXPECT_EQ(moved("fifo", "fifo2", false), ENXIO);
}
#endif

}  // namespace
