// The UDR module in a fake engine: registration, the declarations it
// accepts, every result of the five functions, and what it does when the
// engine fails a call.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "fake_engine.h"
#include "support/files.h"

namespace {

using namespace fake_udr;

std::string module_path;

const fields path_in = {varchar(32765)};
const fields store_in = {blob(), varchar(32765)};
const fields int_out = {integer()};
const fields blob_out = {blob()};

engine::value text(const std::string& s) { return {false, s, {}}; }
engine::value null() { return {}; }
engine::value blob_arg(ISC_QUAD id) { return {false, {}, id}; }

using fake::read_file;
using fake::write_file;

class udr : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fe.error, "") << module_path; }
  // Declares `name` as sql/udr/declare.sql does.
  engine::function declared(const std::string& name) {
    const bool stores = name == "file_store";
    const bool loads = name == "file_load" || name == "file_list";
    engine::function f = fe.declare(name, name == "version" ? fields{} : stores ? store_in : path_in,
                                    loads ? blob_out : int_out);
    EXPECT_EQ(f.refusal, "");
    EXPECT_EQ(f.item_error, "");
    return f;
  }
  void TearDown() override { EXPECT_EQ(fe.live_references(), 0) << "the module kept an engine reference"; }

  engine fe{module_path};
  fake::scratch_dir dir;
  fake::working_dir cwd{dir.path};
};

TEST_F(udr, registers_the_five_functions_and_an_unload_flag) {
  EXPECT_EQ(fe.registered, (std::vector<std::string>{"version", "file_store", "file_load", "file_remove", "file_list",
                                                      "file_move", "file_append", "file_load_part", "file_replace",
                                                      "file_entries", "file_info", "file_access"}));
  EXPECT_TRUE(fe.unload_flag_given);
}

// What setup accepts, and the message format it asks the engine for.
TEST_F(udr, setup_refuses_declarations_that_do_not_fit_and_fixes_the_format) {
  struct declaration {
    const char* name;
    fields in, out;
    bool accepted;
  };
  const declaration table[] = {
      {"version", {}, int_out, true},
      {"version", {integer()}, int_out, false},
      {"version", {}, {field{SQL_INT64, 0, 8, 0, 0}}, true},  // any number: the engine converts
      {"file_load", path_in, blob_out, true},
      {"file_load", {{SQL_TEXT, 0, 20, 4, 0}}, blob_out, true},  // CHAR(20) UTF8 path: converted
      {"file_load", path_in, int_out, false},
      {"file_load", {}, blob_out, false},
      {"file_load", {varchar(10), varchar(10)}, blob_out, false},
      {"file_list", path_in, {blob(1)}, true},
      {"file_list", path_in, {varchar(100)}, false},
      {"file_store", store_in, int_out, true},
      {"file_store", {varchar(10), varchar(10)}, int_out, false},
      {"file_store", {varchar(10)}, int_out, false},
      {"file_remove", path_in, int_out, true},
      {"file_remove", path_in, {integer(), integer()}, false},
  };
  for (const declaration& d : table) {
    engine::function f = fe.declare(d.name, d.in, d.out);
    SCOPED_TRACE(d.name);
    if (!d.accepted) {
      EXPECT_NE(f.refusal, "");
      EXPECT_EQ(f.item, nullptr);
      continue;
    }
    ASSERT_EQ(f.refusal, "");
    ASSERT_NE(f.item, nullptr);
    EXPECT_EQ(f.item_error, "");
    for (const field& x : f.in) {
      if (x.type == SQL_BLOB) continue;
      EXPECT_EQ(x.type, unsigned(SQL_VARYING));
      EXPECT_EQ(x.length, 32765u);
      EXPECT_EQ(x.charset, 0u);  // NONE: the bytes unchanged
    }
    if (f.out[0].type != SQL_BLOB) {
      EXPECT_EQ(f.out[0].type, unsigned(SQL_LONG));
      EXPECT_EQ(f.out[0].scale, 0);
    }
    fe.dispose(f);
  }
}

// A declaration with other counts is told what the routine takes and
// returns, in the words of each kind of field: a function's one result by
// type, a procedure's columns by name.
TEST_F(udr, other_counts_are_refused_with_what_the_routine_takes) {
  const struct {
    const char* name;
    bool procedure;
    const char* usage;
  } table[] = {
      {"version", false, "takes no argument and returns INTEGER"},
      {"file_store", false, "takes (BLOB, path text) and returns INTEGER"},
      {"file_load", false, "takes (path text) and returns BLOB"},
      {"file_move", false, "takes (path text, path text, BOOLEAN) and returns INTEGER"},
      {"file_load_part", false, "takes (path text, BIGINT, BIGINT) and returns BLOB"},
      {"file_entries", true, "takes (path text) and returns (name, kind, size, modified)"},
      {"file_access", true, "takes nothing and returns (setting, folder, state, reason, access, section)"},
  };
  // No routine takes five arguments or returns nothing.
  const fields five(5, varchar(10));
  for (const auto& t : table) {
    const std::string refusal =
        t.procedure ? fe.declare_procedure(t.name, five, {}).refusal : fe.declare(t.name, five, {}).refusal;
    EXPECT_EQ(refusal, std::string("blobdepot_udr!") + t.name + " " + t.usage + " (see sql/udr/declare.sql)");
  }
}

TEST_F(udr, version_is_2) {
  engine::function f = declared("version");
  for (int i = 0; i < 3; ++i) {
    const engine::result r = fe.execute(f, {});
    EXPECT_EQ(r.raised, "");
    EXPECT_FALSE(r.null);
    EXPECT_EQ(r.integer, 2);
  }
  fe.dispose(f);
}

// The legacy results of every function for an unusable argument, before
// any file or blob is touched.
TEST_F(udr, unusable_arguments_give_the_legacy_results) {
  engine::function load = declared("file_load"), list = declared("file_list"), remove = declared("file_remove"),
                   store = declared("file_store");
  const ISC_QUAD data = fe.make_blob({"abc"});
  const std::size_t blobs = fe.blob_count();
  for (const engine::value& path : {null(), text(""), text(std::string("\0x", 2))}) {
    EXPECT_TRUE(fe.execute(load, {path}).null);
    EXPECT_TRUE(fe.execute(list, {path}).null);
    EXPECT_EQ(fe.execute(remove, {path}).integer, -1);
    EXPECT_EQ(fe.execute(store, {blob_arg(data), path}).integer, -1);
  }
  // A NULL blob stores nothing, even on a usable path.
  const engine::result r = fe.execute(store, {null(), text("made.txt")});
  EXPECT_EQ(r.integer, -1);
  EXPECT_FALSE(r.null);
  EXPECT_FALSE(std::filesystem::exists(dir / "made.txt"));
  EXPECT_EQ(fe.blob_count(), blobs) << "a blob was made for a NULL result";
  for (auto* f : {&load, &list, &remove, &store}) fe.dispose(*f);
}

TEST_F(udr, store_writes_the_segments_in_order_and_makes_the_folders) {
  engine::function store = declared("file_store");
  struct stored {
    std::vector<std::string> segments;
    std::string path;
  };
  const stored cases[] = {
      {{std::string(100, 'a'), std::string(300, 'b'), std::string(7, 'c')}, "one/two/three.bin"},
      {{}, "empty.bin"},
      {{std::string(200000, 'x')}, "long-segment.bin"},  // read in pieces of the engine's choosing
      {{"\xff\xfe", std::string(1, '\0'), "tail"}, "binary.bin"},
  };
  for (const stored& c : cases) {
    const engine::result r = fe.execute(store, {blob_arg(fe.make_blob(c.segments)), text(c.path)});
    EXPECT_EQ(r.raised, "");
    EXPECT_EQ(r.integer, 0) << c.path;
    std::string all;
    for (const std::string& s : c.segments) all += s;
    EXPECT_EQ(read_file(dir / c.path), all) << c.path;
  }
  // Over a longer file: exactly the new content.
  write_file(dir / "empty.bin", "old and longer");
  EXPECT_EQ(fe.execute(store, {blob_arg(fe.make_blob({"new"})), text("empty.bin")}).integer, 0);
  EXPECT_EQ(read_file(dir / "empty.bin"), "new");
  // Failures are the system's error numbers, as the legacy module gives them.
#if defined(_WIN32)
  const int is_folder = EACCES;
#else
  const int is_folder = EISDIR;
#endif
  const int parent_is_file = ENOTDIR;  // the folder chain says so, on both
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(fe.execute(store, {blob_arg(fe.make_blob({"x"})), text("folder")}).integer, is_folder);
  EXPECT_EQ(fe.execute(store, {blob_arg(fe.make_blob({"x"})), text("binary.bin/child")}).integer, parent_is_file);
  fe.dispose(store);
}

TEST_F(udr, load_makes_a_blob_in_the_callers_transaction) {
  engine::function load = declared("file_load");
  for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(4096), std::size_t(4097),
                                 std::size_t(1) << 20}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    write_file(dir / "f.bin", bytes);
    const engine::result r = fe.execute(load, {text("f.bin")});
    EXPECT_EQ(r.raised, "");
    ASSERT_FALSE(r.null) << size;  // an empty file is an empty blob, not NULL
    const stored_blob* b = fe.find_blob(r.blob_id);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->closed);
    EXPECT_EQ(fe.content(r.blob_id), bytes);
  }
  const std::size_t blobs = fe.blob_count();
  EXPECT_TRUE(fe.execute(load, {text("missing.bin")}).null);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_TRUE(fe.execute(load, {text("folder")}).null);
  EXPECT_EQ(fe.blob_count(), blobs) << "a NULL result made a blob";
  fe.dispose(load);
}

// The engine keeps a blob's length in 32 bits: a file of 4 GiB or more is
// NULL before anything is read, and costs the engine no blob (sparse
// files: no disk used).
TEST_F(udr, files_past_the_blob_length_are_null_without_a_blob) {
  engine::function load = declared("file_load");
  for (const std::uintmax_t size : {std::uintmax_t{4} << 30, std::uintmax_t{5} << 30}) {
    { std::ofstream(dir / "sparse.bin", std::ios::binary); }
    std::error_code ec;
    std::filesystem::resize_file(dir / "sparse.bin", size, ec);
    if (ec) GTEST_SKIP() << "no sparse file of " << size << " bytes here: " << ec.message();
    const std::size_t blobs = fe.blob_count();
    const engine::result r = fe.execute(load, {text("sparse.bin")});
    EXPECT_EQ(r.raised, "");
    EXPECT_TRUE(r.null) << size;
    EXPECT_EQ(fe.blob_count(), blobs) << size;
    std::filesystem::remove(dir / "sparse.bin");
  }
  fe.dispose(load);
}

#if !defined(_WIN32)
// The raw bytes are the second name: a file whose name is not UTF-8.
TEST_F(udr, load_and_remove_fall_back_to_the_raw_bytes) {
  engine::function load = declared("file_load"), remove = declared("file_remove");
  const std::string latin1 = "caf\xe9.txt";
  write_file(dir / latin1, "raw");
  const engine::result r = fe.execute(load, {text(latin1)});
  ASSERT_FALSE(r.null);
  EXPECT_EQ(fe.content(r.blob_id), "raw");
  EXPECT_EQ(fe.execute(remove, {text(latin1)}).integer, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / latin1));
  fe.dispose(load);
  fe.dispose(remove);
}
#endif

TEST_F(udr, remove_and_list) {
  engine::function remove = declared("file_remove"), list = declared("file_list");
  std::filesystem::create_directory(dir / "d");
  write_file(dir / "d/a.txt", "12345");
  std::filesystem::create_directory(dir / "d/sub");
  const engine::result listed = fe.execute(list, {text("d")});
  ASSERT_FALSE(listed.null);
  const std::string lines = fe.content(listed.blob_id);
  EXPECT_NE(lines.find("f\t5\t"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\ta.txt\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("d\t"), std::string::npos) << lines;
  EXPECT_NE(lines.find("\tsub\n"), std::string::npos) << lines;
  // A folder that cannot be opened: an empty blob, not NULL.
  const engine::result missing = fe.execute(list, {text("no-such-folder")});
  ASSERT_FALSE(missing.null);
  EXPECT_EQ(fe.content(missing.blob_id), "");

  EXPECT_EQ(fe.execute(remove, {text("d/a.txt")}).integer, 0);
  EXPECT_EQ(fe.execute(remove, {text("d/a.txt")}).integer, -1);
  EXPECT_EQ(fe.execute(remove, {text("d/sub")}).integer, -1);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "d/sub"));
  fe.dispose(remove);
  fe.dispose(list);
}

// An engine call that fails (as the engine reports a cancelled statement on
// the next blob call) becomes the call's error, raised from execute; the
// file is closed, every reference is given back (checked in TearDown) and
// no result blob is left open.
TEST_F(udr, engine_failures_are_raised_from_execute) {
  std::string big(100000, 'z');
  write_file(dir / "big.bin", big);
  struct failing {
    call what;
    int nth;
    const char* function;
  };
  const failing table[] = {
      {call::get_attachment, 1, "file_load"}, {call::get_transaction, 1, "file_load"},
      {call::create_blob, 1, "file_load"},    {call::put_segment, 1, "file_load"},
      {call::put_segment, 5, "file_load"},    {call::close_blob, 1, "file_load"},
      {call::create_blob, 1, "file_list"},    {call::get_attachment, 1, "file_store"},
      {call::open_blob, 1, "file_store"},     {call::get_segment, 1, "file_store"},
      {call::get_segment, 2, "file_store"},   {call::close_blob, 1, "file_store"},
      // A server shutting down answers reads with RESULT_OK and an error:
      // the store ends at once with that error, never reading on.
      {call::shutdown, 1, "file_store"},      {call::shutdown, 2, "file_store"},
      {call::blob_info, 1, "file_store"},
  };
  for (const failing& t : table) {
    SCOPED_TRACE(std::string(t.function) + " failing call " + std::to_string(int(t.what)) + " #" +
                 std::to_string(t.nth));
    engine::function f = declared(t.function);
    const std::string name = t.function;
    std::vector<engine::value> args;
    if (name == "file_store") {
      args = {blob_arg(fe.make_blob({"a", "b", "c"})), text("out.bin")};
    } else {
      args = {text(name == "file_load" ? "big.bin" : ".")};
    }
    const std::size_t blobs = fe.blob_count();
    [[maybe_unused]] const std::size_t descriptors = fake::open_descriptors();
    fe.fail(t.what, t.nth);
    const engine::result r = fe.execute(f, args);
    if (t.what == call::close_blob && name == "file_store") {
      // The file was written whole before the input blob's close failed:
      // the result stands (0), the close's error goes unreported.
      EXPECT_EQ(r.raised, "");
      EXPECT_EQ(r.integer, 0);
      EXPECT_EQ(read_file(dir / "out.bin"), "abc");
      fe.dispose(f);
      continue;
    }
    EXPECT_EQ(r.raised, t.what == call::shutdown ? "fake engine: connection shutdown" : "fake engine: the call failed");
    // The file is closed where the engine's error (a cancel, say) met it:
    // no descriptor is left (Linux), and the file can be deleted (Windows
    // refuses while the module holds it).
#if !defined(_WIN32)
    EXPECT_EQ(fake::open_descriptors(), descriptors);
#endif
    if (name == "file_load") {
      std::error_code ec;
      std::filesystem::remove(dir / "big.bin", ec);
      EXPECT_FALSE(ec) << ec.message();
      write_file(dir / "big.bin", big);
    }
    for (std::size_t k = blobs; k < fe.blob_count(); ++k) {
      ISC_QUAD id{};
      id.gds_quad_low = static_cast<ISC_ULONG>(k + 1000);
      EXPECT_FALSE(fe.find_blob(id)->closed) << "a result blob was closed after a failure";
    }
    EXPECT_EQ(fe.live_references(), 0);
    fe.dispose(f);
  }
}

// The engine keeps the item newItem gave for the whole attachment and
// calls it again and again: a call that failed leaves nothing behind for
// the next one.
TEST_F(udr, one_item_serves_every_call_of_an_attachment) {
  write_file(dir / "a.txt", "abc");
  engine::function f = declared("file_load");
  for (int i = 0; i < 12; ++i) {
    if (i % 3 == 0) {
      fe.fail(call::create_blob);
      EXPECT_EQ(fe.execute(f, {text("a.txt")}).raised, "fake engine: the call failed");
    }
    const engine::result r = fe.execute(f, {text("a.txt")});
    EXPECT_EQ(r.raised, "");
    EXPECT_EQ(fe.content(r.blob_id), "abc");
  }
  fe.dispose(f);
}

}  // namespace

const std::string& tested_module() { return module_path; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  module_path = argc > 1 ? argv[1] : "blobdepot_udr.dll";
  module_path = std::filesystem::absolute(module_path).string();
  return RUN_ALL_TESTS();
}
