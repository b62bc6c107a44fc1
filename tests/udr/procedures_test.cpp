// The two procedures of the UDR module, file_entries and file_info, driven
// as the engine drives them (setup, newItem, open, fetch, dispose) by a
// small fake engine in this process. The module's sources are linked in
// over the platform layer with its fault seam, so that a listing can be
// made to break off and memory to run out.
#include <gtest/gtest.h>

#include <firebird/Interface.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "platform/fault.h"
#include "support/files.h"

namespace fb = Firebird;
using status_type = fb::CheckStatusWrapper;

extern "C" FB_BOOLEAN* firebird_udr_plugin(fb::IStatus* status, FB_BOOLEAN* unload_flag, fb::IUdrPlugin* plugin);

namespace {

namespace fs = std::filesystem;
using blobdepot::platform::fault_arm;
using blobdepot::platform::fault_op;
using blobdepot::platform::fault_reset;

// ---- a small engine -------------------------------------------------------

struct field {
  unsigned type;
  unsigned length;
  unsigned charset = 0;
  int sub_type = 0;
  int scale = 0;
  bool operator==(const field&) const = default;
};
using fields = std::vector<field>;

struct placed {
  std::vector<unsigned> offset, null_offset;
  unsigned length = 0;
};

unsigned alignment_of(unsigned type) {
  switch (type) {
    case SQL_VARYING: case SQL_SHORT: return 2;
    case SQL_TEXT: return 1;
    case SQL_INT64: return 8;
    default: return 4;
  }
}

// As the engine lays a message out: each value aligned to its type, its
// 16-bit null flag after it.
placed lay_out(const fields& f) {
  placed p;
  unsigned at = 0;
  for (const field& x : f) {
    const unsigned a = alignment_of(x.type);
    at = (at + a - 1) / a * a;
    p.offset.push_back(at);
    at += x.type == SQL_VARYING ? x.length + 2 : x.length;
    at = (at + 1) / 2 * 2;
    p.null_offset.push_back(at);
    at += 2;
  }
  p.length = at;
  return p;
}

class fake_status final : public fb::IStatusImpl<fake_status, status_type> {
 public:
  void dispose() override {}
  void init() override { text_.reset(); }
  unsigned getState() const override { return text_ ? STATE_ERRORS : 0; }
  void setErrors2(unsigned length, const intptr_t* value) override {
    text_ = "error without text";
    for (unsigned i = 0; i + 1 < length; i += 2) {
      if (value[i] == isc_arg_string) {
        text_ = reinterpret_cast<const char*>(value[i + 1]);
        break;
      }
    }
  }
  void setWarnings2(unsigned, const intptr_t*) override {}
  void setErrors(const intptr_t* value) override {
    unsigned n = 0;
    while (value[n] != isc_arg_end) n += 2;
    setErrors2(n, value);
  }
  void setWarnings(const intptr_t*) override {}
  const intptr_t* getErrors() const override {
    static const intptr_t none[] = {isc_arg_gds, 0, isc_arg_end};
    static const intptr_t some[] = {isc_arg_gds, isc_random, isc_arg_end};
    return text_ ? some : none;
  }
  const intptr_t* getWarnings() const override {
    static const intptr_t none[] = {isc_arg_gds, 0, isc_arg_end};
    return none;
  }
  fb::IStatus* clone() const override { return nullptr; }
  std::string text() const { return text_.value_or(""); }

 private:
  std::optional<std::string> text_;
};

// Fails every builder request while set: what newItem must survive.
bool builders_fail = false;

class fake_builder;

class fake_metadata final : public fb::IMessageMetadataImpl<fake_metadata, status_type> {
 public:
  explicit fake_metadata(fields f) : fields_(std::move(f)), placed_(lay_out(fields_)) {}
  void addRef() override { ++refs_; }
  int release() override {
    if (--refs_ == 0) {
      delete this;
      return 0;
    }
    return 1;
  }
  unsigned getCount(status_type*) override { return static_cast<unsigned>(fields_.size()); }
  const char* getField(status_type*, unsigned) override { return "F"; }
  const char* getRelation(status_type*, unsigned) override { return ""; }
  const char* getOwner(status_type*, unsigned) override { return ""; }
  const char* getAlias(status_type*, unsigned) override { return "F"; }
  unsigned getType(status_type*, unsigned i) override { return fields_.at(i).type; }
  FB_BOOLEAN isNullable(status_type*, unsigned) override { return FB_TRUE; }
  int getSubType(status_type*, unsigned i) override { return fields_.at(i).sub_type; }
  unsigned getLength(status_type*, unsigned i) override { return fields_.at(i).length; }
  int getScale(status_type*, unsigned i) override { return fields_.at(i).scale; }
  unsigned getCharSet(status_type*, unsigned i) override { return fields_.at(i).charset; }
  unsigned getOffset(status_type*, unsigned i) override { return placed_.offset.at(i); }
  unsigned getNullOffset(status_type*, unsigned i) override { return placed_.null_offset.at(i); }
  fb::IMetadataBuilder* getBuilder(status_type* status) override;
  unsigned getMessageLength(status_type*) override { return placed_.length; }

 private:
  fields fields_;
  placed placed_;
  int refs_ = 1;
};

class fake_builder final : public fb::IMetadataBuilderImpl<fake_builder, status_type> {
 public:
  explicit fake_builder(fields f) : fields_(std::move(f)) {}
  void addRef() override { ++refs_; }
  int release() override {
    if (--refs_ == 0) {
      delete this;
      return 0;
    }
    return 1;
  }
  void setType(status_type*, unsigned i, unsigned type) override { fields_.at(i).type = type; }
  void setSubType(status_type*, unsigned i, int sub) override { fields_.at(i).sub_type = sub; }
  void setLength(status_type*, unsigned i, unsigned length) override { fields_.at(i).length = length; }
  void setCharSet(status_type*, unsigned i, unsigned cs) override { fields_.at(i).charset = cs; }
  void setScale(status_type*, unsigned i, int scale) override { fields_.at(i).scale = scale; }
  void truncate(status_type*, unsigned) override {}
  void moveNameToIndex(status_type*, const char*, unsigned) override {}
  void remove(status_type*, unsigned) override {}
  unsigned addField(status_type*) override { return 0; }
  fb::IMessageMetadata* getMetadata(status_type*) override { return new fake_metadata(fields_); }
  const fields& get() const { return fields_; }

 private:
  fields fields_;
  int refs_ = 1;
};

fb::IMetadataBuilder* fake_metadata::getBuilder(status_type* status) {
  if (builders_fail) {
    const intptr_t codes[] = {isc_arg_gds, isc_random, isc_arg_string,
                              reinterpret_cast<intptr_t>("fake engine: no builder"), isc_arg_end};
    status->setErrors(codes);
    return nullptr;
  }
  return new fake_builder(fields_);
}

class fake_routine final : public fb::IRoutineMetadataImpl<fake_routine, status_type> {
 public:
  fake_routine(fields in, fields out) : in_(std::move(in)), out_(std::move(out)) {}
  const char* getPackage(status_type*) const override { return nullptr; }
  const char* getName(status_type*) const override { return "P"; }
  const char* getEntryPoint(status_type*) const override { return "P"; }
  const char* getBody(status_type*) const override { return nullptr; }
  fb::IMessageMetadata* getInputMetadata(status_type*) const override { return new fake_metadata(in_); }
  fb::IMessageMetadata* getOutputMetadata(status_type*) const override { return new fake_metadata(out_); }
  fb::IMessageMetadata* getTriggerMetadata(status_type*) const override { return nullptr; }
  const char* getTriggerTable(status_type*) const override { return nullptr; }
  unsigned getTriggerType(status_type*) const override { return 0; }

 private:
  fields in_, out_;
};

class fake_plugin final : public fb::IUdrPluginImpl<fake_plugin, status_type> {
 public:
  std::map<std::string, fb::IUdrProcedureFactory*> procedures;
  fb::IMaster* getMaster() override { return nullptr; }
  void registerFunction(status_type*, const char*, fb::IUdrFunctionFactory*) override {}
  void registerProcedure(status_type*, const char* name, fb::IUdrProcedureFactory* factory) override {
    procedures[name] = factory;
  }
  void registerTrigger(status_type*, const char*, fb::IUdrTriggerFactory*) override {}
};

// Outlives every call: the module keeps a pointer to it.
FB_BOOLEAN unload_flag = FB_FALSE;

fake_plugin& plugin() {
  static fake_plugin p;
  static const bool registered = [] {
    fake_status raw;
    status_type status(&raw);
    firebird_udr_plugin(&status, &unload_flag, &p);
    return raw.getState() == 0;
  }();
  EXPECT_TRUE(registered);
  return p;
}

// As sql/udr/declare.sql declares both.
constexpr unsigned utf8 = 4;
const fields declared_in = {{SQL_VARYING, 32765}};
const fields declared_out = {{SQL_VARYING, 1020, utf8}, {SQL_TEXT, 4, utf8}, {SQL_INT64, 8}, {SQL_TIMESTAMP, 8}};

struct row {
  std::string name;
  std::string kind;
  std::optional<int64_t> size;
  std::optional<ISC_TIMESTAMP> modified;
};

// A declared procedure, and its calls.
class declared {
 public:
  declared(const std::string& name, const fields& in = declared_in, const fields& out = declared_out) {
    auto it = plugin().procedures.find(name);
    if (it == plugin().procedures.end()) {
      refusal = "no such entry point";
      return;
    }
    fake_routine routine(in, out);
    fake_builder in_builder(in), out_builder(out);
    fake_status raw;
    status_type status(&raw);
    it->second->setup(&status, nullptr, &routine, &in_builder, &out_builder);
    refusal = raw.text();
    if (!refusal.empty()) return;
    in_ = in_builder.get();
    out_ = out_builder.get();
    // The engine hands newItem the routine in the format setup asked for.
    fake_routine built(in_, out_);
    fake_status item_raw;
    status_type item_status(&item_raw);
    item_ = it->second->newItem(&item_status, nullptr, &built);
    item_error = item_raw.text();
  }
  ~declared() {
    close();
    if (item_ != nullptr) item_->dispose();
  }
  declared(const declared&) = delete;
  declared& operator=(const declared&) = delete;

  const fields& in() const { return in_; }
  const fields& out() const { return out_; }

  // Opens with `path` (nullopt for NULL); false, with `raised`, on an error.
  bool open(const std::optional<std::string>& path) {
    close();
    const placed in = lay_out(in_);
    in_msg_.assign(in.length, 0);
    out_msg_.assign(lay_out(out_).length, 0xA5);
    const short null = path ? 0 : -1;
    std::memcpy(&in_msg_[in.null_offset[0]], &null, 2);
    if (path) {
      const auto length = static_cast<unsigned short>(path->size());
      std::memcpy(&in_msg_[in.offset[0]], &length, 2);
      std::memcpy(&in_msg_[in.offset[0] + 2], path->data(), length);
    }
    fake_status raw;
    status_type status(&raw);
    rows_ = item_->open(&status, nullptr, in_msg_.data(), out_msg_.data());
    raised = raw.text();
    return raised.empty();
  }

  // The next row; nullopt at the end or on an error (then in `raised`).
  std::optional<row> fetch() {
    fake_status raw;
    status_type status(&raw);
    const bool got = rows_->fetch(&status) != FB_FALSE;
    raised = raw.text();
    if (!got) return std::nullopt;
    const placed out = lay_out(out_);
    auto is_null = [&](unsigned i) {
      short flag;
      std::memcpy(&flag, &out_msg_[out.null_offset[i]], 2);
      return flag != 0;
    };
    auto varying = [&](unsigned i) {
      unsigned short length;
      std::memcpy(&length, &out_msg_[out.offset[i]], 2);
      return std::string(reinterpret_cast<const char*>(&out_msg_[out.offset[i] + 2]), length);
    };
    row r;
    EXPECT_FALSE(is_null(0));
    EXPECT_FALSE(is_null(1));
    r.name = varying(0);
    r.kind = varying(1);
    if (!is_null(2)) {
      int64_t size;
      std::memcpy(&size, &out_msg_[out.offset[2]], 8);
      r.size = size;
    }
    if (!is_null(3)) {
      ISC_TIMESTAMP stamp;
      std::memcpy(&stamp, &out_msg_[out.offset[3]], 8);
      r.modified = stamp;
    }
    return r;
  }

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
  fields in_, out_;
  fb::IExternalProcedure* item_ = nullptr;
  fb::IExternalResultSet* rows_ = nullptr;
  std::vector<unsigned char> in_msg_, out_msg_;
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

constexpr int64_t file_time = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr int64_t time_2040 = 2208988800;  // 2040-01-01 00:00:00 UTC
constexpr int64_t time_1960 = -315619200;  // 1960-01-01 00:00:00 UTC

// Windows' status gives no time before 1970: the row says NULL.
#if defined(_WIN32)
const std::optional<ISC_TIMESTAMP> seen_1960;
#else
const std::optional<ISC_TIMESTAMP> seen_1960 = stamp(time_1960);
#endif

void make_file(const fs::path& path, const std::string& content, int64_t mtime = file_time) {
  std::ofstream(path, std::ios::binary) << content;
  fake::set_mtime(path, mtime);
}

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

class procedures : public ::testing::Test {
 protected:
  void SetUp() override { fault_reset(); }
  void TearDown() override { fault_reset(); }
  fake::scratch_dir dir;
  std::string path(const std::string& name = "") const { return name.empty() ? dir.path.string() : dir / name; }
};

// ---- declarations ---------------------------------------------------------

TEST_F(procedures, AreRegisteredAndAskForTheirFormats) {
  for (const char* name : {"file_entries", "file_info"}) {
    declared p(name);
    ASSERT_EQ(p.refusal, "") << name;
    EXPECT_EQ(p.item_error, "") << name;
    // The caller's bytes unconverted; rows in UTF-8, 64-bit sizes, times.
    EXPECT_EQ(p.in(), (fields{{SQL_VARYING, 32765, 0}})) << name;
    EXPECT_EQ(p.out(), (fields{{SQL_VARYING, 1020, utf8}, {SQL_VARYING, 1, 2}, {SQL_INT64, 8}, {SQL_TIMESTAMP, 8}}))
        << name;
  }
}

TEST_F(procedures, DeclarationsThatDoNotFitAreRefusedAtSetup) {
  const fields two_in = {{SQL_VARYING, 100}, {SQL_VARYING, 100}};
  const fields three_out = {declared_out[0], declared_out[1], declared_out[2]};
  struct {
    const fields& in;
    const fields& out;
  } cases[] = {{two_in, declared_out}, {fields{}, declared_out}, {declared_in, three_out}, {declared_in, fields{}}};
  for (const char* name : {"file_entries", "file_info"}) {
    for (const auto& c : cases) {
      declared p(name, c.in, c.out);
      EXPECT_NE(p.refusal.find(std::string("blobdepot_udr!") + name), std::string::npos) << p.refusal;
    }
  }
}

// newItem must not fail (the engine would leave the caller's transaction
// unusable): the problem comes from open instead.
TEST_F(procedures, AnItemWithoutFormatsFailsAtOpenNotAtNewItem) {
  builders_fail = true;
  declared p("file_entries", declared_in, declared_out);
  builders_fail = false;
  // setup itself was handed builders; newItem asked for its own and failed.
  EXPECT_EQ(p.refusal, "");
  EXPECT_EQ(p.item_error, "");
  EXPECT_FALSE(p.open(path()));
  EXPECT_NE(p.raised, "");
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
  declared p("file_entries");
  const auto rows = p.all(path());
  EXPECT_EQ(p.raised, "");
  EXPECT_EQ(describe(rows), describe(expected));
}

TEST_F(procedures, NoRowsWithoutAFolder) {
  make_file(dir.path / "file", "x");
  fs::create_directory(dir.path / "empty");
  declared p("file_entries");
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
  declared p("file_entries");
  ASSERT_TRUE(p.open(path()));
  fault_arm(fault_op::dir_advance, 4, EIO);
  std::size_t rows = 0;
  while (p.fetch()) ++rows;
  EXPECT_LT(rows, 10u);
  EXPECT_NE(p.raised.find("broke off"), std::string::npos) << p.raised;
  // Nothing after the error passes for an end.
  EXPECT_FALSE(p.fetch());
}

TEST_F(procedures, NoMemoryForTheRowsIsAnError) {
  declared p("file_entries");
  fault_arm(fault_op::alloc, 1, ENOMEM);
  EXPECT_FALSE(p.open(path()));
  EXPECT_NE(p.raised, "");
  fault_reset();
  EXPECT_TRUE(p.open(path()));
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
  declared p("file_entries");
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
#endif
  };
#if !defined(_WIN32)
  fs::create_symlink("a.txt", dir.path / "link");
  fs::create_symlink("nowhere", dir.path / "dangling");
  make_file(dir.path / "caf\xe9", "xyz");
#endif
  declared p("file_info");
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
