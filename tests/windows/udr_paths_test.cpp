// The UDR DLL as the engine drives it, with every path it hands to the
// system recorded (its import table pointed at recorders): the rows of
// file_entries and file_info take each spelling of a folder to the one
// system path, however long.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fake_engine.h"
#include "support/files.h"
#include "windows/system_calls.h"

namespace {

namespace fs = std::filesystem;
using namespace fake_udr;

std::string module_path;

constexpr unsigned utf8_charset = 4;
const fields declared_in = {varchar(32765)};
const fields declared_out = {varchar(1020, utf8_charset), chars(4, utf8_charset), bigint(), timestamp()};

// A procedure declared as sql/udr/declare.sql declares it; its rows as
// "name kind size".
class declared {
 public:
  declared(engine& fe, const std::string& name) : fe_(fe), p_(fe.declare_procedure(name, declared_in, declared_out)) {}
  ~declared() { fe_.dispose(p_); }
  declared(const declared&) = delete;
  declared& operator=(const declared&) = delete;

  std::vector<std::string> rows(const std::string& path) {
    message in(p_.in), out(p_.out);
    in.put(0, value{false, path, {}});
    std::string raised;
    std::vector<std::string> rows;
    fb::IExternalResultSet* set = fe_.open(p_, in, out, raised);
    if (set == nullptr) return {"raised: " + raised};
    while (fe_.fetch(set, raised)) {
      std::string row = out.varying(0) + " " + out.varying(1);
      if (!out.is_null(2)) row += " " + std::to_string(out.get<int64_t>(2));
      rows.push_back(row);
    }
    set->dispose();
    if (!raised.empty()) rows.push_back("raised: " + raised);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Two listings of `path` open at once, fetched in turn: the rows of both.
  std::size_t two_at_once(const std::string& path) {
    message in1(p_.in), out1(p_.out), in2(p_.in), out2(p_.out);
    in1.put(0, value{false, path, {}});
    in2.put(0, value{false, path, {}});
    std::string raised;
    fb::IExternalResultSet* first = fe_.open(p_, in1, out1, raised);
    fb::IExternalResultSet* second = fe_.open(p_, in2, out2, raised);
    std::size_t rows = 0;
    for (bool more1 = first != nullptr, more2 = second != nullptr; more1 || more2;) {
      if (more1 && (more1 = fe_.fetch(first, raised))) ++rows;
      if (more2 && (more2 = fe_.fetch(second, raised))) ++rows;
    }
    if (first != nullptr) first->dispose();
    if (second != nullptr) second->dispose();
    return rows;
  }

 private:
  engine& fe_;
  engine::procedure p_;
};

std::wstring system_form(const std::wstring& path) {
  wchar_t full[4096];
  const DWORD n = GetFullPathNameW(path.c_str(), 4096, full, nullptr);
  return L"\\\\?\\" + std::wstring(full, n);
}

std::string narrow(const std::wstring& w) { return fs::path(w).string(); }

class udr_paths : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fe.error, "") << module_path;
    ASSERT_TRUE(system_calls::hook(GetModuleHandleA(module_path.c_str())));
    system_calls::take();
  }
  std::vector<std::wstring> taken(const char* function) { return system_calls::paths_of(system_calls::take(), function); }
  engine fe{module_path};
  fake::scratch_dir dir;
};

// Trailing separators of either kind, the literal and the native form:
// the rows of the plain path, from a search for one pattern.
TEST_F(udr_paths, EverySpellingOfAFolderGivesItsRows) {
  std::ofstream(dir.path / "a.txt") << "123";
  fs::create_directory(dir.path / "sub");
  declared entries(fe, "file_entries");
  const std::string plain = dir.path.string();
  const std::vector<std::string> expected = entries.rows(plain);
  ASSERT_EQ(expected, (std::vector<std::string>{"a.txt f 3", "sub d 0"}));
  const std::wstring pattern = system_form(dir.path.wstring()) + L"\\*";
  for (const std::string& spelling : {plain + "\\", plain + "/", "\\\\?\\" + plain, "\\\\?\\" + plain + "\\\\",
                                      "\\\\?\\" + plain + "/", "\\??\\" + plain}) {
    taken("");
    EXPECT_EQ(entries.rows(spelling), expected) << spelling;
    EXPECT_EQ(taken("FindFirstFileExW"), std::vector<std::wstring>{pattern}) << spelling;
  }
}

// A folder path of 1,400 units has its rows, as the functions reach its
// files: the system's own limit is the only one.
TEST_F(udr_paths, FolderFarPastAnyFixedBuffer) {
  std::wstring deep = L"\\\\?\\" + dir.path.wstring();
  while (deep.size() < 1400) {
    deep += L"\\" + std::wstring(60, L'd');
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  }
  const HANDLE file = CreateFileW((deep + L"\\f.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  WriteFile(file, "deep", 4, &put, nullptr);
  CloseHandle(file);
  declared entries(fe, "file_entries");
  declared info(fe, "file_info");
  const std::string plain = narrow(deep.substr(4));
  EXPECT_EQ(entries.rows(plain), std::vector<std::string>{"f.txt f 4"});
  EXPECT_EQ(entries.rows(narrow(deep)), std::vector<std::string>{"f.txt f 4"});
  EXPECT_EQ(info.rows(plain + "\\f.txt"), std::vector<std::string>{"f.txt f 4"});
  // Removed by the literal form, which the scratch folder's clean-up lacks.
  DeleteFileW((deep + L"\\f.txt").c_str());
  while (deep.size() > 4 + dir.path.wstring().size()) {
    RemoveDirectoryW(deep.c_str());
    deep.resize(deep.rfind(L'\\'));
  }
}

// A bare "C:" is drive C's current folder, for the rows as for a listing;
// a lone '/' is the current drive's root, as '\' is.
TEST_F(udr_paths, DriveAloneIsItsCurrentFolder) {
  const std::wstring here = system_form(dir.path.wstring());
  if (here.rfind(L"\\\\?\\C:\\", 0) != 0) GTEST_SKIP() << "the scratch folder is not on C:";
  std::ofstream(dir.path / "a.txt") << "1";
  const fake::working_dir cwd(dir.path);
  declared entries(fe, "file_entries");
  declared info(fe, "file_info");
  EXPECT_EQ(entries.rows("C:"), std::vector<std::string>{"a.txt f 1"});
  EXPECT_EQ(taken("FindFirstFileExW"), std::vector<std::wstring>{here + L"\\*"});
  const std::vector<std::string> root = entries.rows("\\");
  EXPECT_FALSE(root.empty());
  EXPECT_EQ(entries.rows("/"), root);
  EXPECT_EQ(entries.rows("C:/"), root);
  const std::vector<std::string> current = info.rows("C:");
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0], dir.path.filename().string() + " d 0");
}

// file_info names what it found by the name the system keeps for it, not
// by the argument's spelling of it.
TEST_F(udr_paths, InfoGivesTheStoredName) {
  std::ofstream(dir.path / "a.txt") << "12";
  fs::create_directory(dir.path / "Sub");
  declared info(fe, "file_info");
  const std::string base = dir.path.string() + "\\";
  struct spelled {
    std::string path, row;
  };
  for (const spelled& c : {spelled{"a.txt", "a.txt f 2"}, spelled{"a.txt.", "a.txt f 2"}, spelled{"a.txt\\.", "a.txt f 2"},
                           spelled{"A.TXT ", "a.txt f 2"}, spelled{"sub", "Sub d 0"}, spelled{"SUB\\", "Sub d 0"},
                           spelled{"Sub\\..\\a.txt", "a.txt f 2"}}) {
    EXPECT_EQ(info.rows(base + c.path), std::vector<std::string>{c.row}) << c.path;
  }
  EXPECT_EQ(info.rows(base + "a.txt?"), std::vector<std::string>{}) << "a wildcard names nothing";
}

// The functions through the UDR DLL meet the same system paths as the
// legacy ones: a network folder with one UNC prefix, a device path never
// opened, an overlong name said so, a folder level ending in a space.
TEST_F(udr_paths, FunctionsTakeTheSameSystemPaths) {
  const fields path_in = {varchar(32765)}, store_in = {blob(), varchar(32765)};
  engine::function load = fe.declare("file_load", path_in, {blob()});
  engine::function store = fe.declare("file_store", store_in, {integer()});
  engine::function list = fe.declare("file_list", path_in, {blob()});
  const auto stored = [&](const std::string& path) {
    return fe.execute(store, {value{false, {}, fe.make_blob({"bytes"})}, value{false, path, {}}}).integer;
  };
  const auto loaded_null = [&](const std::string& path) { return fe.execute(load, {value{false, path, {}}}).null; };

  declared entries(fe, "file_entries");
  taken("");
  fe.execute(list, {value{false, "\\\\blobdepot-nowhere\\share\\t", {}}});
  entries.rows("//blobdepot-nowhere/share/t");
  EXPECT_EQ(taken("FindFirstFileExW"),
            (std::vector<std::wstring>(2, L"\\\\?\\UNC\\blobdepot-nowhere\\share\\t\\*")));

  for (const std::string device : {"\\\\.\\Y:", "\\\\.\\PhysicalDrive0", "\\\\?\\PhysicalDrive0"}) {
    EXPECT_TRUE(loaded_null(device)) << device;
    EXPECT_EQ(stored(device), ENXIO) << device;
    EXPECT_EQ(taken("CreateFileW"), std::vector<std::wstring>{}) << device;
  }
  const char* special = std::getenv("BLOBDEPOT_SPECIAL_DIR");
  if (special != nullptr && GetFileAttributesA((std::string(special) + "\\socket.made").c_str()) != INVALID_FILE_ATTRIBUTES) {
    EXPECT_EQ(stored(std::string(special) + "\\socket"), ENXIO);
  }

  const std::string base = dir.path.string() + "\\";
  EXPECT_EQ(stored(base + std::string(300, 'n')), ENAMETOOLONG);
  const std::wstring folder = system_form(dir.path.wstring()) + L"\\dir ";
  taken("");
  EXPECT_EQ(stored(base + "dir \\f.txt"), 0);
  EXPECT_EQ(stored(base + "dir \\f.txt"), 0);
  const auto calls = system_calls::take();
  EXPECT_EQ(system_calls::paths_of(calls, "CreateDirectoryW"), (std::vector<std::wstring>{folder, folder}));
  EXPECT_EQ(system_calls::paths_of(calls, "CreateFileW"), (std::vector<std::wstring>(2, folder + L"\\f.txt")));
  EXPECT_FALSE(fs::exists(dir.path / "dir"));
  EXPECT_FALSE(loaded_null(base + "dir \\f.txt"));
  DeleteFileW((folder + L"\\f.txt").c_str());
  RemoveDirectoryW(folder.c_str());
  fe.dispose(load);
  fe.dispose(store);
  fe.dispose(list);
}

// The UDR DLL confined by a blobdepot.conf beside a copy of it: the same
// spellings as the legacy DLL's table, through the functions and the rows.
// Outside the root the functions give the legacy results and the
// procedures raise an error that says so. Run in a process of its own
// (the udr_confined test): the fake engine keeps the first module loaded.
class udr_confined : public ::testing::Test {
 protected:
  udr_confined() {
    fs::create_directories(module_dir);
    fs::copy_file(module_path, module_dir / "blobdepot_udr_confined.dll");
    std::ofstream(module_dir / "blobdepot.conf") << "FileAccess = Restrict " << root.string() << "\n";
    fs::create_directories(root / "a");
    fs::create_directories(outside);
    std::ofstream(root / "file") << "IN";
    std::ofstream(root / "a" / "file") << "IN-a";
    std::ofstream(outside / "file") << "OUT";
  }
  fake::scratch_dir dir;
  fs::path module_dir = dir.path / "module";
  fs::path root = dir.path / "root";
  fs::path outside = dir.path / "outside";
  std::string in(const std::string& rest) const { return root.string() + "\\" + rest; }
};

TEST_F(udr_confined, SpellingsBeneathTheRootOnly) {
  engine fe{(module_dir / "blobdepot_udr_confined.dll").string()};
  ASSERT_EQ(fe.error, "");
  const fields path_in = {varchar(32765)}, store_in = {blob(), varchar(32765)};
  engine::function load = fe.declare("file_load", path_in, {blob()});
  engine::function store = fe.declare("file_store", store_in, {integer()});
  engine::function remove = fe.declare("file_remove", path_in, {integer()});
  const auto stored = [&](const std::string& path) {
    return fe.execute(store, {value{false, {}, fe.make_blob({"bytes"})}, value{false, path, {}}}).integer;
  };
  const auto loaded = [&](const std::string& path) {
    const engine::result r = fe.execute(load, {value{false, path, {}}});
    return r.null ? std::string("NULL") : fe.content(r.blob_id);
  };
  const auto removed = [&](const std::string& path) { return fe.execute(remove, {value{false, path, {}}}).integer; };
  {
    declared entries(fe, "file_entries");
    declared info(fe, "file_info");
    EXPECT_EQ(loaded(in("a\\..\\file")), "IN");
    EXPECT_EQ(loaded("a\\file"), "IN-a");
    EXPECT_EQ(loaded("\\\\?\\" + in("file")), "IN");
    EXPECT_EQ(stored(in("b\\c\\d.txt")), 0);
    EXPECT_EQ(removed(in("b\\c\\d.txt")), 0);
    EXPECT_EQ(entries.rows(in("a")), std::vector<std::string>{"file f 4"});
    EXPECT_EQ(info.rows(in("a\\file")), std::vector<std::string>{"file f 4"});
    const auto refused = [](const std::string& operation, const std::string& path) {
      return "raised: I/O error during \"" + operation + "\" operation for file \"" + path + "\"";
    };
    for (const std::string& path :
         {(outside / "file").string(), in("..\\outside\\file"), std::string("..\\outside\\file"), in("file:s"),
          in("NUL"), in("a\\COM1\\x"), "\\\\.\\" + in("file"), "\\??\\" + in("file"), std::string("C:file")}) {
      EXPECT_EQ(loaded(path), "NULL") << path;
      EXPECT_EQ(stored(path), EPERM) << path;
      EXPECT_EQ(removed(path), -1) << path;
      // The refusal's error: the operation and the path, and no system
      // error number after them (the fake engine shows the first item).
      EXPECT_EQ(info.rows(path), std::vector<std::string>{refused("stat", path)});
    }
    EXPECT_EQ(entries.rows(outside.string()), std::vector<std::string>{refused("opendir", outside.string())});
  }
  std::ifstream kept(outside / "file");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "OUT");
  EXPECT_FALSE(fs::exists(root / "a" / "COM1"));
  fe.dispose(load);
  fe.dispose(store);
  fe.dispose(remove);
}

// file_move, file_append, file_load_part and file_replace under the same
// root: each works beneath it (append, replace and move through the folders
// held there, made as a store makes them), answers as it does unconfined,
// and reaches nothing outside nor any name that is no plain file. A process
// of its own, as above.
class udr_confined_move_append_part_replace : public udr_confined {};

TEST_F(udr_confined_move_append_part_replace, TheFourBeneathTheRootOnly) {
  engine fe{(module_dir / "blobdepot_udr_confined.dll").string()};
  ASSERT_EQ(fe.error, "");
  const fields write_in = {blob(), varchar(32765)};
  engine::function move = fe.declare("file_move", {varchar(32765), varchar(32765), fake_udr::boolean()}, {integer()});
  engine::function append = fe.declare("file_append", write_in, {integer()});
  engine::function replace = fe.declare("file_replace", write_in, {integer()});
  engine::function part = fe.declare("file_load_part", {varchar(32765), bigint(), bigint()}, {blob()});
  for (auto* f : {&move, &append, &replace, &part}) ASSERT_EQ(f->refusal, "");
  const auto written = [&](engine::function& f, const std::string& data, const std::string& path) {
    return fe.execute(f, {value{false, {}, fe.make_blob({data})}, value{false, path, {}}}).integer;
  };
  const auto moved = [&](const std::string& from, const std::string& to, bool replacing) {
    return fe.execute(move, {value{false, from, {}}, value{false, to, {}}, truth(replacing)}).integer;
  };
  const auto part_of = [&](const std::string& path, int64_t offset) {
    const engine::result r = fe.execute(part, {value{false, path, {}}, number(offset), value{}});
    return r.null ? std::string("NULL") : fe.content(r.blob_id);
  };
  const auto content = [](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };

  // Appends: made with their folders, then at the end, by either spelling.
  EXPECT_EQ(written(append, "one\n", in("logs\\day\\app.log")), 0);
  EXPECT_EQ(written(append, std::string(70000, 'x'), "logs\\day\\app.log"), 0);
  EXPECT_EQ(written(append, "\nthree\n", in("logs\\day\\app.log")), 0);
  EXPECT_EQ(content(root / "logs" / "day" / "app.log"), "one\n" + std::string(70000, 'x') + "\nthree\n");
  EXPECT_EQ(part_of(in("logs\\day\\app.log"), 70004), "\nthree\n");
  EXPECT_EQ(part_of(in("a\\file"), 2), "-a");
  EXPECT_EQ(written(append, "x", in("a")), EACCES);  // a folder, as Windows answers unconfined
  // Replacements: the new file in place, a chain made, no temporary left.
  EXPECT_EQ(written(replace, "new", in("file")), 0);
  EXPECT_EQ(content(root / "file"), "new");
  EXPECT_EQ(written(replace, "fresh", in("r\\s\\doc.txt")), 0);
  EXPECT_EQ(content(root / "r" / "s" / "doc.txt"), "fresh");
  EXPECT_EQ(written(replace, "x", in("r")), EISDIR);
  for (const fs::path& folder : {root, root / "r" / "s"})
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_NE(e.path().filename().string().rfind(".blobdepot-", 0), 0u) << e.path();
  // Moves, step by step: each answer as unconfined.
  std::ofstream(root / "m") << "M";
  fs::create_directories(root / "empty");
  struct step {
    std::string from, to;
    bool replace;
    int result;
  };
  const step steps[] = {
      {in("m"), in("a\\file"), false, EEXIST},       // never replaced unasked
      {in("m"), in("a\\file"), true, 0},             // replaced
      {in("m"), in("n"), false, ENOENT},             // gone
      {in("a\\file"), in("x\\y\\z"), false, 0},      // the target's folders made
      {in("x"), in("empty"), true, EEXIST},          // a folder never replaces one
      {in("x\\y\\z"), in("empty"), true, EACCES},    // a file never replaces a folder
      {in("x"), in("archive\\x"), false, 0},         // folders move
  };
  for (const step& s : steps) EXPECT_EQ(moved(s.from, s.to, s.replace), s.result) << s.from << " -> " << s.to;
  EXPECT_EQ(content(root / "archive" / "x" / "y" / "z"), "M");
  EXPECT_TRUE(fs::is_empty(root / "empty"));

  // Outside the root, or no plain file beneath it: EPERM or NULL, nothing
  // made, read or moved.
  const std::string out_file = (outside / "file").string();
  for (const std::string& path : {out_file, in("..\\outside\\file"), std::string("..\\outside\\file"), in("file:s"),
                                  in("NUL"), in("con.txt"), in("a\\COM1\\x"), "\\\\.\\" + in("file")}) {
    EXPECT_EQ(written(append, "bad", path), EPERM) << path;
    EXPECT_EQ(written(replace, "bad", path), EPERM) << path;
    EXPECT_EQ(part_of(path, 0), "NULL") << path;
    EXPECT_EQ(moved(in("file"), path, true), EPERM) << path;
    EXPECT_EQ(moved(path, in("taken"), false), EPERM) << path;
  }
  EXPECT_EQ(content(outside / "file"), "OUT");
  EXPECT_EQ(content(root / "file"), "new");
  EXPECT_FALSE(fs::exists(root / "taken"));
  EXPECT_FALSE(fs::exists(root / "a" / "COM1"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator{}), 1);
  for (auto* f : {&move, &append, &replace, &part}) fe.dispose(*f);
}

// The same root, and the case twins of tests/windows/twins.sh where the
// suite made them: what the UDR DLL hands to ntdll beneath a root,
// recorded. A process of its own, as above.
class udr_confined_held : public udr_confined {
 protected:
  udr_confined_held() {
    const char* twins = std::getenv("BLOBDEPOT_TWIN_DIR");
    if (twins != nullptr && fs::exists(fs::path(twins) / "root" / "twin" / "file")) twin_root = fs::path(twins) / "root";
    std::ofstream(module_dir / "blobdepot.conf", std::ios::trunc)
        << "FileAccess = Restrict " << root.string() << (twin_root.empty() ? "" : ";" + twin_root.string()) << "\n";
  }
  fs::path twin_root;
};

TEST_F(udr_confined_held, ListingsReadsReplacementsAndLevelsBeneathTheRoot) {
  engine fe{(module_dir / "blobdepot_udr_confined.dll").string()};
  ASSERT_EQ(fe.error, "");
  ASSERT_TRUE(system_calls::hook(GetModuleHandleA("blobdepot_udr_confined.dll")));
  const fields path_in = {varchar(32765)}, write_in = {blob(), varchar(32765)};
  engine::function load = fe.declare("file_load", path_in, {blob()});
  engine::function append = fe.declare("file_append", write_in, {integer()});
  engine::function replace = fe.declare("file_replace", write_in, {integer()});
  engine::function move = fe.declare("file_move", {varchar(32765), varchar(32765), fake_udr::boolean()}, {integer()});
  const auto written = [&](engine::function& f, const std::string& data, const std::string& path) {
    return fe.execute(f, {value{false, {}, fe.make_blob({data})}, value{false, path, {}}}).integer;
  };
  const auto loaded = [&](const std::string& path) {
    const engine::result r = fe.execute(load, {value{false, path, {}}});
    return r.null ? std::string("NULL") : fe.content(r.blob_id);
  };
  const auto nt = [](const char* function) { return system_calls::calls_of(system_calls::take(), function); };
  declared entries(fe, "file_entries");
  declared info(fe, "file_info");

  // The root lists whole every time, by each spelling; two listings open at
  // once each see every entry.
  const std::vector<std::string> all = entries.rows(root.string());
  ASSERT_EQ(all, (std::vector<std::string>{"a d 0", "file f 2"}));
  for (const std::string& spelling : {root.string(), root.string() + "\\", std::string("."), in("a\\..")})
    EXPECT_EQ(entries.rows(spelling), all) << spelling;
  EXPECT_EQ(entries.two_at_once(root.string()), 2 * all.size());

  // file_info names the file by the name its folder keeps, as unconfined.
  struct named {
    std::string path, row;
  };
  for (const named& c : {named{in("FILE"), "file f 2"}, named{in("file."), "file f 2"}, named{in("A\\FILE "), "file f 4"},
                         named{in("A"), "a d 0"}, named{"a\\..\\File", "file f 2"}})
    EXPECT_EQ(info.rows(c.path), std::vector<std::string>{c.row}) << c.path;

  // Reads share deletion; appends open or make their file in one step.
  nt("");
  EXPECT_EQ(loaded(in("a\\file")), "IN-a");
  EXPECT_EQ(info.rows(in("a\\file")), std::vector<std::string>{"file f 4"});
  for (const auto& c : nt("NtCreateFile")) {
    if (c.path == L"file") {
      EXPECT_EQ(c.share, ULONG{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE});
    }
  }
  EXPECT_EQ(written(append, "1", in("a\\log")), 0);
  EXPECT_EQ(written(append, "2", in("a\\log")), 0);
  std::vector<ULONG> dispositions;
  for (const auto& c : nt("NtCreateFile"))
    if (c.path == L"log") dispositions.push_back(c.disposition);
  EXPECT_EQ(dispositions, (std::vector<ULONG>{FILE_OPEN_IF, FILE_OPEN_IF}));

  // A replacement renames with POSIX semantics where the system has them
  // (Wine has not: the classic rename follows), holding no data access on
  // the file it renames, and nothing after.
  EXPECT_EQ(written(replace, "new", in("a\\log")), 0);
  const auto calls = system_calls::take();
  const auto renames = system_calls::calls_of(calls, "NtSetInformationFile");
  ASSERT_FALSE(renames.empty());
  EXPECT_EQ(renames.front().disposition, 65ul);
  EXPECT_EQ(renames.front().options, 3ul);  // replace if it exists, POSIX semantics
  EXPECT_EQ(renames.back().path, L"log");
  const auto opens = system_calls::calls_of(calls, "NtCreateFile");
  ASSERT_FALSE(opens.empty());
  EXPECT_EQ(opens.back().access & (FILE_WRITE_DATA | FILE_APPEND_DATA), 0ul) << "the rename's own open";
  EXPECT_EQ(loaded(in("a\\log")), "new");

  // A level ending in a dot is made as the system spells it.
  EXPECT_EQ(written(append, "b", in("b.\\log")), 0);
  EXPECT_EQ(written(replace, "c", in("c.\\doc")), 0);
  EXPECT_EQ(loaded(in("b\\log")), "b");
  EXPECT_EQ(loaded(in("c\\doc")), "c");
  const std::wstring literal = L"\\\\?\\" + root.wstring();
  for (const wchar_t* stray : {L"\\b.", L"\\c."})
    EXPECT_EQ(GetFileAttributesW((literal + stray).c_str()), INVALID_FILE_ATTRIBUTES);

  // The case twin: another folder, reached by no function.
  if (!twin_root.empty()) {
    const auto twin = [&](const std::string& rest) { return twin_root.string() + "\\" + rest; };
    EXPECT_EQ(loaded(twin("file")), "IN");
    EXPECT_EQ(loaded(twin("twin\\file")), "NULL");
    EXPECT_EQ(written(append, "planted", twin("twin\\file")), EPERM);
    EXPECT_EQ(written(replace, "planted", twin("twin\\file")), EPERM);
    EXPECT_EQ(written(replace, "planted", twin("twin\\new")), EPERM);
    EXPECT_EQ(written(append, "planted", twin("dangling")), EPERM);
    EXPECT_EQ(fe.execute(move, {value{false, twin("file"), {}}, value{false, twin("twin\\file"), {}}, truth(true)}).integer,
              EPERM);
    EXPECT_EQ(info.rows(twin("twin\\file")).size(), 1u);
    EXPECT_NE(info.rows(twin("twin\\file"))[0].rfind("raised:", 0), std::string::npos);
    EXPECT_EQ(entries.rows(twin("twin"))[0].rfind("raised:", 0), 0u);
    std::ifstream kept(twin_root.parent_path() / "ROOT" / "file");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "OUT");
    EXPECT_FALSE(fs::exists(twin_root.parent_path() / "ROOT" / "new"));
    // Windows opens the link itself (FILE_OPEN_REPARSE_POINT) and makes
    // nothing through it; Wine follows it, and says the file it made there
    // was opened, not made: under Wine the empty file stays (removed here).
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) {
      EXPECT_FALSE(fs::exists(twin_root.parent_path() / "ROOT" / "made"));
    }
    fs::remove(twin_root.parent_path() / "ROOT" / "made");
  }
  for (auto* f : {&load, &append, &replace, &move}) fe.dispose(*f);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  module_path = argc > 1 ? argv[1] : "blobdepot_udr.dll";
  module_path = std::filesystem::absolute(module_path).string();
  return RUN_ALL_TESTS();
}
