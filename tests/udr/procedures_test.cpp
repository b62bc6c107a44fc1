// The two procedures of the UDR module, file_entries and file_info, driven
// as the engine drives them (setup, newItem, open, fetch, dispose) by the
// fake engine in this process. The module's sources are linked in over the
// platform layer with its fault seam, so that a listing can be made to
// break off and memory to run out.
#include <gtest/gtest.h>

#include <firebird/Interface.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "fake_engine.h"
#include "platform/fault.h"
#include "support/files.h"
#include "support/fixture.h"

extern "C" FB_BOOLEAN* firebird_udr_plugin(Firebird::IStatus* status, FB_BOOLEAN* unload_flag,
                                           Firebird::IUdrPlugin* plugin);

namespace {

namespace fs = std::filesystem;
using blobdepot::platform::fault_arm;
using blobdepot::platform::fault_op;
using blobdepot::platform::fault_reset;

using namespace fake_udr;

// As sql/udr/declare.sql declares both.
constexpr unsigned utf8 = 4;
const fields declared_in = {varchar(32765)};
const fields declared_out = {varchar(1020, utf8), chars(4, utf8), bigint(), timestamp()};

struct row {
  std::string name;
  std::string kind;
  std::optional<int64_t> size;
  std::optional<ISC_TIMESTAMP> modified;
};

// A declared procedure, and its calls.
class declared {
 public:
  declared(engine& fe, const std::string& name, const fields& in = declared_in, const fields& out = declared_out)
      : fe_(fe), p_(fe.declare_procedure(name, in, out)), in_msg_(p_.in), out_msg_(p_.out) {
    refusal = p_.refusal;
    item_error = p_.item_error;
  }
  ~declared() {
    close();
    fe_.dispose(p_);
  }
  declared(const declared&) = delete;
  declared& operator=(const declared&) = delete;

  const fields& in() const { return p_.in; }
  const fields& out() const { return p_.out; }

  // Opens with `path` (nullopt for NULL); false, with `raised`, on an error.
  bool open(const std::optional<std::string>& path) {
    close();
    in_msg_.fill(0);
    out_msg_.fill(0xA5);
    in_msg_.put(0, path ? value{false, *path, {}} : value{});
    rows_ = fe_.open(p_, in_msg_, out_msg_, raised);
    return raised.empty();
  }

  // The next row; nullopt at the end or on an error (then in `raised`).
  std::optional<row> fetch() {
    if (!fe_.fetch(rows_, raised)) return std::nullopt;
    row r;
    EXPECT_FALSE(out_msg_.is_null(0));
    EXPECT_FALSE(out_msg_.is_null(1));
    r.name = out_msg_.varying(0);
    r.kind = out_msg_.varying(1);
    if (!out_msg_.is_null(2)) r.size = out_msg_.get<int64_t>(2);
    if (!out_msg_.is_null(3)) r.modified = out_msg_.get<ISC_TIMESTAMP>(3);
    return r;
  }

  // The next row, left in the output message as it is.
  bool fetch_raw() { return fe_.fetch(rows_, raised); }
  const unsigned char* out_bytes(unsigned i) { return out_msg_.data() + out_offset(i); }
  unsigned out_offset(unsigned i) const { return lay_out(p_.out).offset[i]; }

  // Every row of a call; `raised` holds an error that ended it.
  std::vector<row> all(const std::optional<std::string>& path) {
    std::vector<row> rows;
    if (!open(path)) return rows;
    while (auto r = fetch()) rows.push_back(*r);
    return rows;
  }

  void close() {
    if (rows_ != nullptr) rows_->dispose();
    rows_ = nullptr;
  }

  std::string refusal, item_error, raised;

 private:
  engine& fe_;
  engine::procedure p_;
  message in_msg_, out_msg_;
  fb::IExternalResultSet* rows_ = nullptr;
};

// Seconds since 1970 as the engine's TIMESTAMP: days from 1858-11-17 and
// 1/10000 s.
ISC_TIMESTAMP stamp(int64_t seconds, unsigned ten_thousandths = 0) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  return {static_cast<ISC_DATE>(days + 40587), static_cast<ISC_TIME>(rest * 10000 + ten_thousandths)};
}

using fake::file_time;
using fake::make_file;
using fake::time_1960;
using fake::time_2040;

const std::optional<ISC_TIMESTAMP> seen_1960 = stamp(time_1960);

std::string describe(const row& r) {
  std::string s = r.name + " " + r.kind;
  s += r.size ? " " + std::to_string(*r.size) : " NULL";
  s += r.modified ? " " + std::to_string(r.modified->timestamp_date) + "/" + std::to_string(r.modified->timestamp_time)
                  : " NULL";
  return s;
}

std::string describe(const std::vector<row>& rows) {
  std::vector<std::string> lines;
  for (const row& r : rows) lines.push_back(describe(r));
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

std::string describe(const std::string& name, const std::string& kind, std::optional<int64_t> size,
                     std::optional<ISC_TIMESTAMP> modified) {
  return describe(row{name, kind, size, modified});
}

class procedures : public fake::scratch_test {
 protected:
  void SetUp() override { ASSERT_EQ(fe.error, ""); }
  engine fe{firebird_udr_plugin};
  std::string path(const std::string& name = "") const { return name.empty() ? dir.path.string() : dir / name; }
};

// ---- declarations ---------------------------------------------------------

TEST_F(procedures, AreRegisteredAndAskForTheirFormats) {
  for (const char* name : {"file_entries", "file_info"}) {
    declared p(fe, name);
    ASSERT_EQ(p.refusal, "") << name;
    EXPECT_EQ(p.item_error, "") << name;
    // The caller's bytes unconverted; rows in UTF-8, 64-bit sizes, times.
    EXPECT_EQ(p.in(), (fields{varchar(32765, 0)})) << name;
    EXPECT_EQ(p.out(), (fields{varchar(1020, utf8), varchar(1, 2), bigint(), timestamp()})) << name;
  }
}

// Declarations that cannot work are refused at CREATE, naming the column
// and what it must be; what can hold every value is accepted.
TEST_F(procedures, DeclarationsAreCheckedColumnByColumn) {
  const field name = declared_out[0], kind = declared_out[1], size = declared_out[2], modified = declared_out[3];
  const field int128{32752, 0, 16, 0, 0}, numeric_18_2{SQL_INT64, 0, 8, 0, -2}, boolean{32764, 0, 1, 0, 0},
      time_of_day{SQL_TYPE_TIME, 0, 4, 0, 0};
  struct {
    fields in, out;
    const char* refusal;  // empty: accepted
  } cases[] = {
      {{varchar(100), varchar(100)}, declared_out, "takes (path text) and returns (name, kind, size, modified)"},
      {{}, declared_out, "takes (path text)"},
      {declared_in, {name, kind, size}, "takes (path text)"},
      {declared_in, {kind, name, size, modified}, "output 1 (NAME) must be CHAR or VARCHAR of 255 characters or more"},
      {declared_in, {name, kind, integer(), modified}, "output 3 (SIZE) must be BIGINT"},
      {declared_in, {name, kind, numeric_18_2, modified}, "output 3 (SIZE) must be BIGINT"},
      {declared_in, {varchar(3, utf8), kind, size, modified}, "output 1 (NAME) must be CHAR or VARCHAR of 255"},
      {declared_in, {varchar(254, 0), kind, size, modified}, "output 1 (NAME)"},
      {declared_in, {name, boolean, size, modified}, "output 2 (KIND) must be CHAR or VARCHAR"},
      {declared_in, {name, kind, size, time_of_day}, "output 4 (MODIFIED) must be TIMESTAMP"},
      {declared_in, {name, kind, size, bigint()}, "output 4 (MODIFIED) must be TIMESTAMP"},
      {declared_in, declared_out, ""},
      {declared_in, {chars(255, 0), varchar(10, 0), int128, modified}, ""},
      {declared_in, {name, kind, size, field{32754, 0, 12, 0, 0}}, ""},  // WITH TIME ZONE (Firebird 4)
      {{integer()}, {varchar(1200, utf8), kind, size, modified}, ""},  // any value converts to the path
  };
  for (const char* routine : {"file_entries", "file_info"}) {
    for (const auto& c : cases) {
      declared p(fe, routine, c.in, c.out);
      if (*c.refusal == '\0') {
        EXPECT_EQ(p.refusal, "") << routine;
        continue;
      }
      EXPECT_EQ(p.refusal.find(std::string("blobdepot_udr!") + routine), 0u) << p.refusal;
      EXPECT_NE(p.refusal.find(c.refusal), std::string::npos) << p.refusal;
    }
  }
}

// Every engine call of setup is checked as it returns: a failure of any one
// refuses the declaration, never an offset of 0 taken for the real one.
TEST_F(procedures, EachFailedEngineCallOfSetupRefuses) {
  for (int nth = 1; nth <= 5; ++nth) {
    fe.fail(call::offset, nth);
    declared p(fe, "file_entries");
    EXPECT_EQ(p.refusal, "fake engine: the call failed") << nth;
  }
}

// A time declared WITH TIME ZONE (Firebird 4) is given in UTC, with the
// zone UTC: the engine lays such a message out otherwise, and newItem hands
// out the item for it.
TEST_F(procedures, TimesWithTimeZoneAreUtc) {
  make_file(dir.path / "a.txt", "0123456789");
  const fields zoned_out = {declared_out[0], declared_out[1], declared_out[2], field{32754, 0, 12, 0, 0}};
  for (const char* routine : {"file_entries", "file_info"}) {
    declared p(fe, routine, declared_in, zoned_out);
    ASSERT_EQ(p.refusal, "") << routine;
    EXPECT_EQ(p.out()[3], (field{32754, 0, 12, 0, 0})) << routine;
    ASSERT_TRUE(p.open(routine == std::string("file_info") ? path("a.txt") : path())) << routine;
    ASSERT_TRUE(p.fetch_raw()) << routine;
    struct {
      ISC_TIMESTAMP utc;
      unsigned short zone;
    } stamped{};
    std::memcpy(&stamped, p.out_bytes(3), 12);
    EXPECT_EQ(stamped.utc.timestamp_date, stamp(file_time).timestamp_date) << routine;
    EXPECT_EQ(stamped.utc.timestamp_time, stamp(file_time).timestamp_time) << routine;
    EXPECT_EQ(stamped.zone, 65535) << routine;
  }
}

// newItem allocates nothing, so nothing of the module's can fail there:
// the engine keeps the item for the whole attachment.
TEST_F(procedures, NewItemAllocatesNothing) {
  fe.fail(call::builder);
  declared p(fe, "file_entries", declared_in, declared_out);
  EXPECT_EQ(p.refusal, "");
  EXPECT_EQ(p.item_error, "");
  EXPECT_TRUE(p.open(path()));
  EXPECT_EQ(p.raised, "");
}

// ---- file_entries ---------------------------------------------------------

TEST_F(procedures, EntriesAsRows) {
  make_file(dir.path / "a.txt", "0123456789");
  make_file(dir.path / "y2040", "later", time_2040);
  make_file(dir.path / "y1960", "earlier", time_1960);
  make_file(dir.path / "sparse", "");
  fake::set_size(dir.path / "sparse", 5ull << 30);
  fake::set_mtime(dir.path / "sparse", file_time);
  std::vector<row> expected{
      {"a.txt", "f", 10, stamp(file_time)},
      {"y2040", "f", 5, stamp(time_2040)},
      {"y1960", "f", 7, seen_1960},
      {"sparse", "f", int64_t(5) << 30, stamp(file_time)},
  };
#if !defined(_WIN32)
  make_file(dir.path / "tab\there", "x");
  make_file(dir.path / "caf\xe9", "xy");
  fs::create_symlink("nowhere", dir.path / "dangling");
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  fake::set_mtime(dir.path / "fifo", file_time);
  // Times keep their fraction, in the engine's 1/10000 s.
  fs::last_write_time(dir.path / "y2040", fs::last_write_time(dir.path / "y2040") + std::chrono::milliseconds(250));
  expected[1].modified = stamp(time_2040, 2500);
  expected.push_back({"tab\there", "f", 1, stamp(file_time)});
  expected.push_back({"caf\xef\xbf\xbd", "f", 2, stamp(file_time)});
  expected.push_back({"dangling", "l", std::nullopt, std::nullopt});
  expected.push_back({"fifo", "p", 0, stamp(file_time)});
#endif
  declared p(fe, "file_entries");
  const auto rows = p.all(path());
  EXPECT_EQ(p.raised, "");
  EXPECT_EQ(describe(rows), describe(expected));
}

TEST_F(procedures, NoRowsWithoutAFolder) {
  make_file(dir.path / "file", "x");
  fs::create_directory(dir.path / "empty");
  declared p(fe, "file_entries");
  for (const std::optional<std::string>& arg :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(path("missing")),
        std::optional<std::string>(path("file")), std::optional<std::string>(path("empty"))}) {
    // A result set even for no rows: without one the engine takes a
    // procedure for one that returns a single row.
    ASSERT_TRUE(p.open(arg)) << arg.value_or("NULL");
    EXPECT_FALSE(p.fetch()) << arg.value_or("NULL");
    EXPECT_EQ(p.raised, "") << arg.value_or("NULL");
    EXPECT_FALSE(p.fetch()) << "again: " << arg.value_or("NULL");
  }
}

TEST_F(procedures, AListingThatBreaksOffIsAnError) {
  for (int i = 0; i < 10; ++i) make_file(dir.path / ("f" + std::to_string(i)), "x");
  declared p(fe, "file_entries");
  ASSERT_TRUE(p.open(path()));
  fault_arm(fault_op::list_advance, 4, EIO);
  std::size_t rows = 0;
  while (p.fetch()) ++rows;
  EXPECT_LT(rows, 10u);
  EXPECT_EQ(p.raised, "I/O error during \"readdir\" operation for file \"" + path() + "\": " + std::strerror(EIO));
  // Nothing after the error passes for an end.
  EXPECT_FALSE(p.fetch());
}

// A folder that exists but cannot be listed is an error that names it, not
// an empty folder; only a path that names nothing gives no rows.
TEST_F(procedures, AFolderThatCannotBeListedIsAnError) {
  make_file(dir.path / "a", "x");
  for (const int error : {EMFILE, ENFILE, ENOMEM, EACCES, EIO}) {
    for (const char* routine : {"file_entries", "file_info"}) {
      declared p(fe, routine);
      fault_arm(routine == std::string("file_info") ? fault_op::status : fault_op::list_open, 1, error);
      EXPECT_FALSE(p.open(path())) << routine << " " << error;
      fault_reset();
      const char* operation = routine == std::string("file_info") ? "stat" : "opendir";
      EXPECT_EQ(p.raised, std::string("I/O error during \"") + operation + "\" operation for file \"" + path() +
                              "\": " + std::strerror(error));
      // The item is none the worse for it.
      ASSERT_TRUE(p.open(path())) << routine;
      EXPECT_TRUE(p.fetch()) << routine;
    }
  }
}

// One failed allocation fails one call: the engine keeps the item for the
// attachment, and the next call works.
TEST_F(procedures, NoMemoryFailsOneCallOnly) {
  make_file(dir.path / "a", "x");
  declared p(fe, "file_entries");
  for (unsigned nth = 1; nth <= 3; ++nth) {
    fault_arm(fault_op::alloc, nth, ENOMEM);
    const bool opened = p.open(path());
    const bool row = opened && p.fetch().has_value();
    fault_reset();
    EXPECT_FALSE(opened && row && p.raised.empty()) << nth;
    EXPECT_NE(p.raised, "") << nth;
    ASSERT_TRUE(p.open(path())) << nth;
    EXPECT_TRUE(p.fetch()) << nth;
  }
}

// Rows are produced one at a time: the heap holds as much after the last
// row of 100,000 as after the first thousand, and gives it all back.
TEST_F(procedures, MemoryStaysFlatWithTheSizeOfTheFolder) {
#if defined(_WIN32)
  // Under Wine files are made slowly, and heap figures are not taken.
  constexpr int count = 3000;
#else
  constexpr int count = 100000;
#endif
  for (int i = 0; i < count; ++i) std::ofstream(dir.path / ("entry-" + std::to_string(i)));
  declared p(fe, "file_entries");
  // A first call sizes the fake engine's own message buffers.
  ASSERT_TRUE(p.open(path()));
  p.close();
  const std::size_t before = fake::heap_in_use();
  ASSERT_TRUE(p.open(path()));
  int rows = 0;
  std::size_t early = 0;
  while (p.fetch()) {
    if (++rows == 1000) early = fake::heap_in_use();
  }
  const std::size_t late = fake::heap_in_use();
  p.close();
  const std::size_t after = fake::heap_in_use();
  EXPECT_EQ(rows, count);
  EXPECT_EQ(p.raised, "");
  std::printf("heap in use: %zu before open, %zu after 1,000 rows, %zu after %d rows, %zu after dispose%s\n", before,
              early, late, count, after, before == 0 ? " (not measured: run through CTest)" : "");
  EXPECT_EQ(late, early);
  EXPECT_EQ(after, before);
}

// ---- file_info ------------------------------------------------------------

TEST_F(procedures, InfoOfOnePath) {
  std::string replaced_100;
  for (int i = 0; i < 100; ++i) replaced_100 += "\xef\xbf\xbd";
  make_file(dir.path / "a.txt", "0123456789");
  make_file(dir.path / "y1960", "earlier", time_1960);
  fs::create_directory(dir.path / "sub");
  fake::set_mtime(dir.path / "sub", file_time);
  struct {
    std::string path;
    std::string expected;  // empty: no row
  } cases[] = {
      {path("a.txt"), describe("a.txt", "f", 10, stamp(file_time))},
      {path("y1960"), describe("y1960", "f", 7, seen_1960)},
      {path("missing"), ""},
      {path("a.txt") + "/below", ""},
      {"", ""},
#if !defined(_WIN32)
      {path("link"), describe("link", "f", 10, stamp(file_time))},
      {path("dangling"), ""},
      {path("caf\xe9"), describe("caf\xef\xbf\xbd", "f", 3, stamp(file_time))},
      // A name of 100 bytes that are not UTF-8: 100 characters U+FFFD, whole.
      {path(std::string(100, '\xe9')), describe(replaced_100, "f", 1, stamp(file_time))},
#endif
  };
#if !defined(_WIN32)
  fs::create_symlink("a.txt", dir.path / "link");
  fs::create_symlink("nowhere", dir.path / "dangling");
  make_file(dir.path / "caf\xe9", "xyz");
  make_file(dir.path / std::string(100, '\xe9'), "1");
  // The lossy decoding of a name that is not UTF-8 names another file.
  make_file(dir.path / "caf\xef\xbf\xbd", "bystander");
#endif
  declared p(fe, "file_info");
  for (const auto& c : cases) {
    ASSERT_TRUE(p.open(c.path)) << c.path;
    const auto r = p.fetch();
    EXPECT_EQ(r ? describe(*r) : "", c.expected) << c.path;
    EXPECT_FALSE(p.fetch()) << "one row at most: " << c.path;
    EXPECT_EQ(p.raised, "") << c.path;
  }
  // The folder: its size is the file system's; the name its last component.
  ASSERT_TRUE(p.open(path("sub") + "//"));
  const auto r = p.fetch();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "sub");
  EXPECT_EQ(r->kind, "d");
  EXPECT_TRUE(r->size);
  ASSERT_TRUE(r->modified);
  EXPECT_EQ(r->modified->timestamp_date, stamp(file_time).timestamp_date);
  ASSERT_TRUE(p.open(std::nullopt));
  EXPECT_FALSE(p.fetch());
}

}  // namespace
