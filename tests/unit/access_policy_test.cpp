// The policy in force: read at the first call, looked at again at most
// once a second, swapped whole; where a path lies under it.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/access_policy.h"
#include "platform/fault.h"
#include "platform/owned.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
namespace a = blobdepot::access;
namespace p = blobdepot::platform;
using a::access_mode;
using a::root_state;
using p::path_char;

// Where a path goes under a policy, as the tests name it.
enum class placement { as_is, beneath, refused };
struct placed_at {
  placement kind;
  p::spot at;
};
placed_at where_is(const a::policy& policy, const path_char* path) {
  p::spot at;
  if (policy.place(path, a::intent::read, at) != 0) return {placement::refused, at};
  return {at.root == nullptr ? placement::as_is : placement::beneath, at};
}

std::atomic<std::int64_t> fake_now{0};
std::int64_t fake_clock() noexcept { return fake_now.load(); }

std::basic_string<path_char> system_text(const std::string& s) { return std::basic_string<path_char>(s.begin(), s.end()); }

std::string text_of(const path_char* s) {
  std::string out;
  for (; *s != 0; ++s) out += static_cast<char>(*s);
  return out;
}

class AccessPolicy : public testing::Test {
 protected:
  AccessPolicy() {
    p::fault_reset();
    fake_now = 1000000;
    fs::create_directories(dir.path / "one" / "sub");
    fs::create_directories(dir.path / "two");
    fs::create_directories(dir.path / "oneX");
    fake::write_file((dir.path / "one" / "file").string(), "one");
  }
  ~AccessPolicy() override {
    source.close();
    p::fault_reset();
  }

  // A new file each time (a new inode and a time of its own), as editors
  // save.
  void write_config(const std::string& text) {
    const fs::path tmp = dir.path / "conf.tmp";
    fake::write_file(tmp.string(), text);
    fake::set_mtime(tmp, fake::file_time + ++writes);
    // Windows refuses to replace a file that a reader holds open without
    // delete sharing, as the policy's own read does for an instant.
    for (int attempt = 0;; ++attempt) {
      std::error_code ec;
      fs::rename(tmp, config, ec);
      if (!ec) break;
      ASSERT_LT(attempt, 1000) << ec.message();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::string folder(const char* name) const { return (dir.path / name).string(); }
  // Advances the clock past the once-a-second look.
  void later() { fake_now += 1001; }

  fake::scratch_dir dir;
  fs::path config = dir.path / "blobdepot.conf";
  std::basic_string<path_char> config_text = system_text(config.string());
  a::policy_source source{config_text.c_str(), fake_clock};
  int writes = 0;
};

TEST_F(AccessPolicy, NoFileIsFullAsWithoutConfinement) {
  a::policy_ref ref;
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->mode(), access_mode::full);
  EXPECT_FALSE(ref->from_file());
  const auto path = system_text("/etc/passwd");
  EXPECT_EQ(where_is(*ref.get(), path.c_str()).kind, placement::as_is);
  ASSERT_EQ(ref->row_count(0), 1u);
  EXPECT_STREQ(ref->row(0, 0).setting, "Full");
  EXPECT_EQ(ref->row(0, 0).state, root_state::in_force);
}

// None, Full, a line that does not parse, the file removed (None: a file
// was read, and its going never opens anything), a file again: each seen
// at the first look a second after it was written, not before.
TEST_F(AccessPolicy, ReloadFollowsTheFile) {
  struct step {
    const char* text;  // null: the file removed
    access_mode mode;
    root_state state;
    unsigned line;
  };
  const step steps[] = {
      {"FileAccess = None\n", access_mode::none, root_state::in_force, 0},
      {"FileAccess = Full\n", access_mode::full, root_state::in_force, 0},
      {"# ok\nFileAccess = Full\nFileAccess = Full\n", access_mode::none, root_state::not_parsed, 3},
      {nullptr, access_mode::none, root_state::in_force, 0},
      {"FileAccess = Full\n", access_mode::full, root_state::in_force, 0},
      {"FileAccess = Restrict relative/folder\n", access_mode::none, root_state::not_parsed, 1},
  };
  a::policy_ref ref;
  ASSERT_EQ(source.current(ref), 0);
  access_mode before = ref->mode();
  for (const step& s : steps) {
    SCOPED_TRACE(s.text ? s.text : "(removed)");
    if (s.text)
      write_config(s.text);
    else
      fs::remove(config);
    fake_now += 500;
    ASSERT_EQ(source.current(ref), 0);
    EXPECT_EQ(ref->mode(), before) << "looked again within the second";
    fake_now += 501;
    ASSERT_EQ(source.current(ref), 0);
    EXPECT_EQ(ref->mode(), s.mode);
    EXPECT_EQ(ref->row(0, 0).state, s.state);
    EXPECT_EQ(ref->row(0, 0).line, s.line);
    EXPECT_TRUE(ref->from_file());
    before = s.mode;
  }
}

// A root named through a link is refused (the link is a caller's to make,
// the name the administrator's); a missing one is skipped.
TEST_F(AccessPolicy, RestrictRowsAndWherePathsGo) {
#if defined(_WIN32)
  // Wine makes no links: a name that opens nothing stands in.
  const std::string alias = folder("alias");
  const root_state alias_state = root_state::missing;
#else
  fs::create_directory_symlink(dir.path / "one", dir.path / "alias");
  const std::string alias = folder("alias");
  const root_state alias_state = root_state::through_link;
#endif
  write_config("FileAccess = Restrict " + folder("missing") + " ; " + alias + ";" + folder("one") + "/;" +
               folder("two") + "\n");
  a::policy_ref ref;
  ASSERT_EQ(source.current(ref), 0);
  ASSERT_EQ(ref->mode(), access_mode::restrict);
  ASSERT_EQ(ref->row_count(0), 4u);
  const root_state states[] = {root_state::missing, alias_state, root_state::in_force, root_state::in_force};
  const std::string written[] = {folder("missing"), alias, folder("one") + "/", folder("two")};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto r = ref->row(0, i);
    EXPECT_STREQ(r.setting, "Restrict");
    EXPECT_STREQ(r.access, "read-write");
    EXPECT_EQ(std::string(r.folder, r.folder_length), written[i]);
    EXPECT_EQ(r.state, states[i]);
  }
  EXPECT_EQ(ref->row(0, 0).error, ENOENT);

  struct where {
    std::string path;
    placement kind;
    std::string rest;
  };
  const where cases[] = {
      {folder("one") + "/file", placement::beneath, "file"},            // the spelling written
      {folder("one") + "//sub/x", placement::beneath, "sub/x"},
      {folder("one"), placement::beneath, ""},
      {alias + "/file", placement::refused, ""},                        // through a link: not in force
      {folder("oneX") + "/file", placement::refused, ""},               // a root's name as a prefix
      {folder("two") + "/y", placement::beneath, "y"},
      {folder("missing") + "/y", placement::refused, ""},               // skipped
      {"relative/z", placement::beneath, "relative/z"},                 // the first root in force
      {"/etc/passwd", placement::refused, ""},
      {folder("one") + "/../two/y", placement::beneath, "../two/y"},    // the resolver refuses it
  };
  for (const where& w : cases) {
    const auto path = system_text(w.path);
    const placed_at got = where_is(*ref.get(), path.c_str());
    EXPECT_EQ(got.kind, w.kind) << w.path;
    if (got.kind != placement::beneath) continue;
    EXPECT_EQ(text_of(got.at.path), w.rest) << w.path;
#if !defined(_WIN32)
    // The relative path lands in the first root in force: "one".
    if (w.path == "relative/z" || w.rest == "file") {
      p::unique_file f;
      const auto rest = w.rest == "file" ? system_text("file") : system_text("sub/../file");
      EXPECT_EQ(p::file_open({got.at.root, rest.c_str()}, p::open_mode::read, f.out()), 0) << w.path;
    }
#endif
  }
}

TEST_F(AccessPolicy, NoneRefusesEverything) {
  write_config("FileAccess = None\n");
  a::policy_ref ref;
  ASSERT_EQ(source.current(ref), 0);
  for (const std::string& s : {folder("one") + "/file", std::string("file"), std::string("/")})
    EXPECT_EQ(where_is(*ref.get(), system_text(s).c_str()).kind, placement::refused) << s;
}

// A call that started under a policy keeps it, roots held open, while the
// next one is swapped in; the last to let go closes its folders.
TEST_F(AccessPolicy, CallInFlightKeepsItsPolicy) {
  const std::size_t descriptors = fake::open_descriptors();
  write_config("FileAccess = Restrict " + folder("one") + "\n");
  {
    a::policy_ref first;
    ASSERT_EQ(source.current(first), 0);
    write_config("FileAccess = None\n");
    later();
    a::policy_ref second;
    ASSERT_EQ(source.current(second), 0);
    EXPECT_EQ(second->mode(), access_mode::none);
    ASSERT_EQ(first->mode(), access_mode::restrict);
    const auto path = system_text(folder("one") + "/file");
    const placed_at at = where_is(*first.get(), path.c_str());
    ASSERT_EQ(at.kind, placement::beneath);
#if !defined(_WIN32)
    p::unique_file f;
    EXPECT_EQ(p::file_open(at.at, p::open_mode::read, f.out()), 0);
#endif
  }
  write_config("FileAccess = Full\n");
  later();
  a::policy_ref third;
  ASSERT_EQ(source.current(third), 0);
  EXPECT_EQ(fake::open_descriptors(), descriptors);
}

// A policy that cannot be built fails the call, and the next call tries
// again: never an old policy once a change was seen.
TEST_F(AccessPolicy, FailedBuildFailsTheCallAndIsTriedAgain) {
  write_config("FileAccess = Full\n");
  a::policy_ref ref;
  p::fault_arm(p::fault_op::alloc, 1, ENOMEM);
  EXPECT_EQ(source.current(ref), ENOMEM);
  EXPECT_FALSE(ref);
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->mode(), access_mode::full);

  write_config("FileAccess = Restrict " + folder("one") + "\n");
  later();
  p::fault_arm(p::fault_op::folder, 1, EMFILE);
  EXPECT_EQ(source.current(ref), EMFILE);
  EXPECT_FALSE(ref);
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->mode(), access_mode::restrict);
  EXPECT_EQ(ref->row(0, 0).state, root_state::in_force);
}

// What cannot be read fails closed; a file too long to be a configuration
// too.
TEST_F(AccessPolicy, UnreadableFileFailsClosed) {
#if !defined(_WIN32)
  fs::create_directory(config);  // there, but not a file that reads
  a::policy_ref ref;
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->mode(), access_mode::none);
  EXPECT_EQ(ref->row(0, 0).state, root_state::not_parsed);
  EXPECT_EQ(ref->row(0, 0).error, EISDIR);
  fs::remove(config);
#endif
  write_config("# " + std::string(a::max_config_bytes, 'x') + "\nFileAccess = Full\n");
  later();
  a::policy_ref again;
  ASSERT_EQ(source.current(again), 0);
  EXPECT_EQ(again->mode(), access_mode::none);
  EXPECT_EQ(again->row(0, 0).state, root_state::not_parsed);
}

// Threads taking the policy while it is swapped under them (run under the
// sanitizers too).
TEST_F(AccessPolicy, ThreadsTakeItWhileItIsSwapped) {
  write_config("FileAccess = Restrict " + folder("one") + "\n");
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!stop.load()) {
        a::policy_ref ref;
        if (source.current(ref) == 0 && ref->mode() != access_mode::full && ref->row_count(0) >= 1) ++seen;
      }
    });
  for (int i = 0; i < 200; ++i) {
    write_config(i % 2 ? "FileAccess = None\n" : "FileAccess = Restrict " + folder("one") + ";" + folder("two") + "\n");
    later();
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_GT(seen.load(), 0);
}

#if !defined(_WIN32)
// What stands at the name decides: only nothing at all is "no file" (the
// module's default, here the legacy Full); anything else that is not a
// readable regular file is None, and says why.
TEST_F(AccessPolicy, EveryKindOfFileFailsClosed) {
  struct file_case {
    const char* name;
    std::function<void(const fs::path&)> make;
    access_mode mode;
    bool from_file;
    root_state state = root_state::not_parsed;
  };
  const fs::path target = dir.path / "target.conf";
  fake::write_file(target.string(), "FileAccess = Full\n");
  const file_case cases[] = {
      {"no file", [](const fs::path&) {}, access_mode::full, false, root_state::in_force},
      {"a regular file", [](const fs::path& c) { fake::write_file(c.string(), "FileAccess = None\n"); },
       access_mode::none, true, root_state::in_force},
      {"a link to a regular file", [&](const fs::path& c) { fs::create_symlink(target, c); }, access_mode::full, true,
       root_state::in_force},
      {"a dangling link", [&](const fs::path& c) { fs::create_symlink(dir.path / "nowhere", c); }, access_mode::none,
       true},
      {"a loop of links", [&](const fs::path& c) {
         fs::create_symlink(dir.path / "loop2", c);
         fs::create_symlink(c, dir.path / "loop2");
       }, access_mode::none, true},
      {"a FIFO", [](const fs::path& c) { ASSERT_EQ(::mkfifo(c.c_str(), 0600), 0); }, access_mode::none, true},
      {"a folder", [](const fs::path& c) { fs::create_directory(c); }, access_mode::none, true},
      {"a file without its last line end", [](const fs::path& c) { fake::write_file(c.string(), "FileAccess = Full"); },
       access_mode::none, true},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(config, ec);
    fs::remove(dir.path / "loop2", ec);
    c.make(config);
    a::policy_source fresh{config_text.c_str(), fake_clock};
    a::policy_ref ref;
    ASSERT_EQ(fresh.current(ref), 0);
    EXPECT_EQ(ref->mode(), c.mode);
    EXPECT_EQ(ref->from_file(), c.from_file);
    const auto outside = system_text("/etc/hostname");
    EXPECT_EQ(where_is(*ref.get(), outside.c_str()).kind, c.mode == access_mode::full ? placement::as_is : placement::refused);
    EXPECT_EQ(ref->row(0, 0).state, c.state);
    if (c.state == root_state::not_parsed) {
      EXPECT_NE(ref->row(0, 0).reason, nullptr);
    }
    fresh.close();
  }
  // An unreadable file: only where the test is not root, which reads all.
  if (::geteuid() != 0) {
    fs::remove_all(config);
    fake::write_file(config.string(), "FileAccess = Full\n");
    fs::permissions(config, fs::perms::none);
    a::policy_source fresh{config_text.c_str(), fake_clock};
    a::policy_ref ref;
    ASSERT_EQ(fresh.current(ref), 0);
    EXPECT_EQ(ref->mode(), access_mode::none);
    EXPECT_EQ(ref->row(0, 0).error, EACCES);
    fresh.close();
  }
}

// Without a file the UDR module allows nothing; once a file was read, its
// going means None whatever the default, until a file is back.
TEST_F(AccessPolicy, NoFileMeansWhatTheModuleSaysUntilOneWasRead) {
  a::policy_source udr{config_text.c_str(), fake_clock, access_mode::none};
  a::policy_ref ref;
  ASSERT_EQ(udr.current(ref), 0);
  EXPECT_EQ(ref->mode(), access_mode::none);
  EXPECT_FALSE(ref->from_file());
  EXPECT_STREQ(ref->row(0, 0).reason, "no blobdepot.conf beside the module: nothing is allowed");
  udr.close();

  write_config("FileAccess = Full\n");
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->mode(), access_mode::full);
  fs::remove(config);
  later();
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->mode(), access_mode::none);
  EXPECT_TRUE(ref->from_file());
  EXPECT_STREQ(ref->row(0, 0).reason, "blobdepot.conf is gone since it was read: nothing is allowed until it is back");
  write_config("FileAccess = Full\n");
  later();
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->mode(), access_mode::full);
}

// A writer that stops half-way through a line: the half is never the
// policy. The one in force stays (None at the first read), and the whole
// file is taken once it is written.
TEST_F(AccessPolicy, AFileHalfWrittenIsNeverThePolicy) {
  const std::string whole = "FileAccess = Restrict " + folder("one") + "\n";
  const std::string half = "# a long comment before the line that counts\nFileAccess = Restrict /";
  // In place, as an editor that rewrites the file does: the same inode.
  auto write_in_place = [&](const std::string& text) {
    std::ofstream out(config, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    fake::set_mtime(config, fake::file_time + ++writes);
  };
  write_in_place(half);
  a::policy_ref ref;
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->mode(), access_mode::none) << "the first read of half a file";
  EXPECT_STREQ(ref->row(0, 0).reason, "the file does not end in a line end");
  write_in_place(whole);
  later();
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->mode(), access_mode::restrict);
  // The next edit, caught after its first half: the whole one stays.
  write_in_place("FileAccess = Full\nFileReadAccess = Restrict /");
  later();
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->mode(), access_mode::restrict);
  const auto outside = system_text("/etc/hostname");
  EXPECT_EQ(where_is(*ref.get(), outside.c_str()).kind, placement::refused);
  write_in_place("FileAccess = Full\n");
  later();
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->mode(), access_mode::full);
}

// Sections by the database file's identity: its own name, a link to it and
// another spelling match; another file of the same name elsewhere never
// does, and gets the top level. Read-only folders refuse writes with EROFS.
TEST_F(AccessPolicy, SectionsFollowTheDatabaseFile) {
  fs::create_directories(dir.path / "db" / "elsewhere");
  fs::create_directories(dir.path / "shared");
  const std::string db = (dir.path / "db" / "a.fdb").string();
  fake::write_file(db, "database");
  fake::write_file((dir.path / "db" / "elsewhere" / "a.fdb").string(), "another");
  fs::create_symlink(dir.path / "db" / "a.fdb", dir.path / "alias.fdb");
  write_config("FileAccess = None\nFileReadAccess = Restrict " + folder("shared") + "\nDatabase = " + db +
               " {\n  FileAccess = Restrict " + folder("one") + "\n  FileReadAccess = Restrict " + folder("shared") +
               "\n}\n");
  a::policy_ref ref;
  ASSERT_EQ(source.current(ref), 0);
  const auto in_one = system_text(folder("one") + "/x");
  const auto in_shared = system_text(folder("shared") + "/x");
  auto place = [&](const std::basic_string<path_char>& path, a::intent what) {
    p::spot at;
    return ref->place(path.c_str(), what, at);
  };
  struct caller_case {
    std::string name;  // as the engine gives it; empty: no database (legacy)
    std::size_t scope;
    int write_one, read_shared, write_shared, relative;
  };
  const std::string spelled = (dir.path / "db" / "." / "a.fdb").string();
  const caller_case cases[] = {
      {db, 1, 0, 0, EROFS, 0},
      {(dir.path / "alias.fdb").string(), 1, 0, 0, EROFS, 0},
      {spelled, 1, 0, 0, EROFS, 0},
      {(dir.path / "db" / "elsewhere" / "a.fdb").string(), 0, EPERM, 0, EROFS, EPERM},
      {(dir.path / "db" / "missing.fdb").string(), 0, EPERM, 0, EROFS, EPERM},
      {"", 0, EPERM, 0, EROFS, EPERM},
  };
  for (const caller_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<a::calling_database> caller;
    if (!c.name.empty()) caller.emplace(c.name.c_str());
    EXPECT_EQ(ref->caller_scope(), c.scope);
    EXPECT_EQ(place(in_one, a::intent::write), c.write_one);
    EXPECT_EQ(place(in_shared, a::intent::read), c.read_shared);
    EXPECT_EQ(place(in_shared, a::intent::write), c.write_shared);
    EXPECT_EQ(place(system_text("relative/x"), a::intent::write), c.relative);
    const a::access_row first = ref->row(c.scope, 0);
    EXPECT_EQ(first.section != nullptr, c.scope == 1);
    if (c.scope == 1) {
      EXPECT_EQ(std::string(first.section, first.section_length), db);
    }
  }
}

// A root's parent swapped for a link (by an account that owns the parent):
// at the next look the name passes through a link, and the root is refused,
// not followed to where the link leads.
TEST_F(AccessPolicy, ARootWhoseParentBecomesALinkIsRefused) {
  fs::create_directories(dir.path / "parent" / "root");
  fs::create_directories(dir.path / "elsewhere" / "root");
  fake::write_file((dir.path / "elsewhere" / "root" / "f").string(), "elsewhere");
  const fs::path root = dir.path / "parent" / "root";
  write_config("FileAccess = Restrict " + root.string() + "\n");
  a::policy_ref ref;
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->row(0, 0).state, root_state::in_force);
  fs::rename(dir.path / "parent", dir.path / "parent.old");
  fs::create_directory_symlink(dir.path / "elsewhere", dir.path / "parent");
  later();
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->row(0, 0).state, root_state::through_link);
  p::spot at;
  const auto path = system_text((root / "f").string());
  EXPECT_EQ(ref->place(path.c_str(), a::intent::read, at), EPERM);
}

// Each root is looked at again once a second: a folder made after the file
// was read comes into force, one renamed away and made again is the new
// one, one gone is missing, with no edit of the file.
TEST_F(AccessPolicy, RootsFollowWhatTheirNamesOpen) {
  const fs::path later_root = dir.path / "later";
  write_config("FileAccess = Restrict " + later_root.string() + "\n");
  a::policy_ref ref;
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->row(0, 0).state, root_state::missing);
  fs::create_directory(later_root);
  fake::write_file((later_root / "f").string(), "first");
  later();
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->row(0, 0).state, root_state::in_force);
  auto read = [&](a::policy_ref& r) {
    p::spot at;
    const auto path = system_text((later_root / "f").string());
    if (r->place(path.c_str(), a::intent::read, at) != 0) return std::string("<refused>");
    p::unique_file f;
    if (p::file_open(at, p::open_mode::read, f.out()) != 0) return std::string("<no file>");
    std::string s(16, '\0');
    std::size_t got = 0;
    p::file_read(f.get(), s.data(), s.size(), got);
    s.resize(got);
    return s;
  };
  EXPECT_EQ(read(ref), "first");
  // Renamed away and made again: the held folder is the old one until the
  // look; then the new one.
  fs::rename(later_root, dir.path / "old");
  fs::create_directory(later_root);
  fake::write_file((later_root / "f").string(), "second");
  EXPECT_EQ(read(ref), "first");
  later();
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(read(ref), "second");
  // A file system mounted on it: the mounted one, at the next look.
  if (::mount("blobdepot-test", later_root.c_str(), "tmpfs", 0, "size=1m") == 0) {
    fake::write_file((later_root / "f").string(), "mounted");
    EXPECT_EQ(read(ref), "second");
    later();
    ASSERT_EQ(source.current(ref), 0);
    EXPECT_EQ(read(ref), "mounted");
    ref.reset(nullptr);
    source.close();  // the held folder, before it is unmounted
    EXPECT_EQ(::umount2(later_root.c_str(), MNT_DETACH), 0);
    ASSERT_EQ(source.current(ref), 0);
    EXPECT_EQ(read(ref), "second");
  } else {
    std::printf("no tmpfs can be mounted here (%s): the mount case is left out\n", std::strerror(errno));
  }
  fs::remove_all(later_root);
  later();
  ASSERT_EQ(source.current(ref), 0);
  EXPECT_EQ(ref->row(0, 0).state, root_state::missing);
  EXPECT_EQ(read(ref), "<refused>");
}
#endif

}  // namespace
