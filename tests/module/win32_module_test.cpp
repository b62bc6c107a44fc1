// The built DLL as Windows loads it and as a hostile or unlucky caller
// meets it: numbered exports, code pages, inherited handles, crowds of
// calls, full drives, devices and pipes, literal and padded folder paths,
// a raw spelling that names another file, the one system path that every
// spelling becomes, structured exceptions.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>
#include <excpt.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/exports.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/module.h"
#include "support/utf8.h"
#include "windows/system_calls.h"

namespace {

namespace fs = std::filesystem;
using support::built_module;
using support::utf8;

std::string load(const std::string& path, bool* is_null = nullptr) {
  fake::text_arg arg = fake::text_arg::varying(path);
  fake::result_blob blob;
  built_module().file_load(arg.get(), blob.get());
  if (is_null != nullptr) *is_null = blob.is_null();
  return blob.is_null() ? std::string("NULL") : blob.content();
}

int store(const std::string& path, const std::string& content, int segments = 1) {
  fake::input_blob blob(std::vector<std::string>(static_cast<std::size_t>(segments), content));
  fake::text_arg arg = fake::text_arg::varying(path);
  return built_module().file_store(blob.get(), arg.get());
}

int remove_path(const std::string& path) {
  fake::text_arg arg = fake::text_arg::varying(path);
  return built_module().file_remove(arg.get());
}

std::vector<std::string> list_lines(fake::text_arg& arg) {
  fake::result_blob blob;
  built_module().file_list(arg.get(), blob.get());
  if (blob.is_null()) return {"NULL"};
  std::vector<std::string> lines = blob.segments;
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_whole(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

TEST(Win32Module, OrdinalsNameTheExportsAlphabetically) {
  built_module();
  const HMODULE dll = GetModuleHandleA(support::module_path.c_str());
  ASSERT_NE(dll, nullptr);
  const WORD count = static_cast<WORD>(std::size(support::legacy_exports));
  for (WORD ordinal = 1; ordinal <= count; ++ordinal) {
    const FARPROC by_number = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    EXPECT_NE(by_number, nullptr) << ordinal;
    EXPECT_EQ(by_number, GetProcAddress(dll, support::legacy_exports[ordinal - 1])) << ordinal;
  }
  EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(count + 1)), nullptr);
  EXPECT_EQ(GetProcAddress(dll, "DllMain"), nullptr);
}

// SetFileApisToOEM made by the server's process reaches the module: the
// same bytes then name another file.
TEST(Win32Module, RawPathFollowsTheFileApisCodePage) {
  fake::scratch_dir dir;
  const std::wstring name = L"\u00e9t\u00e9.txt";
  write_whole(dir.path / name, "summer");
  const std::string base = dir.path.string() + "\\";
  const std::string ansi = base + "\xE9t\xE9.txt";  // code page 1252
  const std::string oem = base + "\x82t\x82.txt";   // code page 437
  if (GetACP() != 1252 || GetOEMCP() != 437) GTEST_SKIP() << "written for code pages 1252 and 437";

  EXPECT_EQ(load(ansi), "summer");
  EXPECT_EQ(load(oem), "NULL");
  SetFileApisToOEM();
  EXPECT_EQ(load(ansi), "NULL");
  EXPECT_EQ(load(oem), "summer");
  EXPECT_EQ(remove_path(oem), 0);
  SetFileApisToANSI();
  EXPECT_FALSE(fs::exists(dir.path / name));
}

// A child that the server's process starts with handle inheritance while a
// load runs gets nothing of the module's: once the load returned, the file
// can be deleted although the child still lives. A handle of the test's
// own, made inheritable, shows that the child does inherit what it may.
TEST(Win32Module, ChildStartedDuringLoadHoldsNothing) {
  fake::scratch_dir dir;
  const fs::path file = dir.path / "loaded.txt";
  const fs::path control = dir.path / "control.txt";
  write_whole(file, "content");
  write_whole(control, "control");

  struct state {
    fake::result_blob blob;
    HANDLE control = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION child{};
    bool started = false;
  } s;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  s.control = CreateFileW(control.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(s.control, INVALID_HANDLE_VALUE);
  s.blob.cb.blob_handle = &s;
  s.blob.cb.blob_put_segment = [](void* h, const unsigned char*, std::uint16_t) {
    auto* st = static_cast<state*>(h);
    if (st->started) return;
    wchar_t command[] = L"cmd.exe /c exit";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Suspended: it lives, holding whatever it inherited, until ended.
    st->started = CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &st->child) != FALSE;
  };
  fake::text_arg arg = fake::text_arg::varying(utf8(file));
  built_module().file_load(arg.get(), s.blob.get());
  CloseHandle(s.control);
  ASSERT_TRUE(s.started) << GetLastError();

  EXPECT_FALSE(DeleteFileW(control.c_str())) << "the child should hold the inheritable control handle";
  EXPECT_EQ(remove_path(utf8(file)), 0);
  EXPECT_FALSE(fs::exists(file));
  TerminateProcess(s.child.hProcess, 0);
  WaitForSingleObject(s.child.hProcess, 10000);
  CloseHandle(s.child.hThread);
  CloseHandle(s.child.hProcess);
}

// More loads at once than the C library has streams (about 509), all
// holding their file open together, with a store of another existing file
// beside them: every load gets the whole file, and the store writes its
// blob whole rather than leaving an emptied file behind a success.
TEST(Win32Module, CrowdOfLoadsAndAStoreBeside) {
  constexpr int crowd = 520;
  fake::scratch_dir dir;
  const fs::path source = dir.path / "crowd.bin";
  const fs::path target = dir.path / "target.txt";
  const std::string content(5000, 'c');
  write_whole(source, content);
  write_whole(target, "the old content");

  struct gate {
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    bool open = false;
  } g;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  struct loader {
    gate* g;
    std::chrono::steady_clock::time_point deadline;
    fake::result_blob blob;
    bool waited = false;
  };
  std::vector<std::unique_ptr<loader>> loaders;
  std::vector<std::thread> threads;
  for (int i = 0; i < crowd; ++i) {
    loaders.push_back(std::make_unique<loader>());
    loader& l = *loaders.back();
    l.g = &g;
    l.deadline = deadline;
    // The first segment waits, file open, until the gate opens.
    l.blob.cb.blob_put_segment = [](void* h, const unsigned char* buf, std::uint16_t len) {
      auto* self = static_cast<loader*>(h);
      self->blob.segments.emplace_back(reinterpret_cast<const char*>(buf), len);
      if (self->waited) return;
      self->waited = true;
      std::unique_lock lock(self->g->m);
      ++self->g->inside;
      self->g->cv.notify_all();
      self->g->cv.wait_until(lock, self->deadline, [&] { return self->g->open; });
    };
    l.blob.cb.blob_handle = &l;
    threads.emplace_back([&l, path = utf8(source)] {
      fake::text_arg arg = fake::text_arg::varying(path);
      built_module().file_load(arg.get(), &l.blob.cb);
    });
  }
  int inside = 0;
  {
    std::unique_lock lock(g.m);
    g.cv.wait_until(lock, deadline, [&] { return g.inside == crowd; });
    inside = g.inside;
  }
  const std::string stored(1000, 's');
  const int stored_result = store(utf8(target), stored);
  {
    std::lock_guard lock(g.m);
    g.open = true;
  }
  g.cv.notify_all();
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(inside, crowd) << "loads holding their file at once";
  EXPECT_EQ(stored_result, 0);
  EXPECT_EQ(read_whole(target), stored);
  int whole = 0;
  for (const auto& l : loaders) whole += l->blob.cb.blob_handle != nullptr && l->blob.content() == content;
  EXPECT_EQ(whole, crowd);
}

// A drive of 1 MiB (a tmpfs that the suite's fixture maps as a drive
// letter): a store that does not fit reports ENOSPC, never 0, whether the
// space runs out in the middle or at the last bytes.
TEST(Win32Module, StoreOntoAFullDriveReportsIt) {
  const char* drive = std::getenv("BLOBDEPOT_FULL_DRIVE");
  if (drive == nullptr || *drive == '\0' || GetFileAttributesA((std::string(drive) + "\\").c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no small drive mapped (tests/windows/full_drive.sh could not mount one)";
  }
  const std::string root = std::string(drive) + "\\";
  EXPECT_EQ(store(root + "filler.bin", std::string(60000, 'f'), 40), ENOSPC);
  EXPECT_EQ(store(root + "small.bin", std::string(1000, 's')), ENOSPC);
  write_whole(fs::path(root) / "existing.txt", "");
  EXPECT_EQ(store(root + "existing.txt", std::string(1000, 'e')), ENOSPC);
  remove_path(root + "filler.bin");
  remove_path(root + "small.bin");
  remove_path(root + "existing.txt");
}

// Runs `call` on a thread of its own and waits at most `limit`: a call
// that blocks for good fails the test instead of hanging the suite (the
// stuck thread is left behind and ends with the process).
template <typename F>
bool returns_within(std::chrono::seconds limit, F call) {
  std::packaged_task<void()> task(call);
  std::future<void> done = task.get_future();
  std::thread(std::move(task)).detach();
  return done.wait_for(limit) == std::future_status::ready;
}

// Devices and pipes return at once: a load gives NULL without reading, a
// store refuses them with ENXIO and writes nothing; the null device stores
// as 0 (discarding, like /dev/null) and loads as NULL.
TEST(Win32Module, DevicesAndPipesReturnPromptly) {
  const std::wstring pipe_name = L"\\\\.\\pipe\\blobdepot-silent-" + std::to_wstring(GetCurrentProcessId());
  // A server that never connects, reads or writes.
  const HANDLE server = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4,
                                         4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  struct device_case {
    std::string path;
    int store_result;  // -1: any failure
  };
  const device_case cases[] = {
      {"COM1", -1}, {"AUX", -1}, {"CON", -1}, {utf8(pipe_name), ENXIO}, {"NUL", 0}, {"\\\\.\\NUL", 0},
  };
  for (const device_case& c : cases) {
    bool is_null = false;
    EXPECT_TRUE(returns_within(std::chrono::seconds(20), [&] { load(c.path, &is_null); })) << c.path;
    EXPECT_TRUE(is_null) << c.path;
    int result = 0;
    EXPECT_TRUE(returns_within(std::chrono::seconds(20), [&] { result = store(c.path, "bytes"); })) << c.path;
    if (c.store_result < 0) {
      EXPECT_NE(result, 0) << c.path;
    } else {
      EXPECT_EQ(result, c.store_result) << c.path;
    }
  }
  CloseHandle(server);
}

// A folder given in the literal \\?\ form, where '/' is no separator, and
// a folder given as a space-padded CHAR argument list what the plain path
// lists, with every entry's own size and time.
TEST(Win32Module, LiteralAndPaddedFolderPathsList) {
  fake::scratch_dir dir;
  write_whole(dir.path / "one.txt", "1");
  write_whole(dir.path / "three.txt", "333");
  fs::create_directory(dir.path / "sub");
  fake::set_mtime(dir.path / "one.txt", 1700000000);
  const std::string plain = utf8(dir.path);
  fake::text_arg plain_arg = fake::text_arg::varying(plain);
  const std::vector<std::string> expected = list_lines(plain_arg);
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected[1], "f\t1\t1700000000\tone.txt\n");
  EXPECT_EQ(expected[2].substr(0, 4), "f\t3\t");

  fake::text_arg literal = fake::text_arg::varying("\\\\?\\" + plain);
  EXPECT_EQ(list_lines(literal), expected);
  fake::text_arg literal_slash = fake::text_arg::varying("\\\\?\\" + plain + "\\");
  EXPECT_EQ(list_lines(literal_slash), expected);
  fake::text_arg padded = fake::text_arg::fixed(plain, plain.size() + 12);
  EXPECT_EQ(list_lines(padded), expected);
  fake::text_arg dotted = fake::text_arg::varying(plain + " . .");
  EXPECT_EQ(list_lines(dotted), expected);
  // The padded text reaches the same files for the other calls too.
  fake::text_arg padded_file = fake::text_arg::fixed(plain + "\\three.txt", plain.size() + 30);
  fake::result_blob blob;
  built_module().file_load(padded_file.get(), blob.get());
  EXPECT_EQ(blob.content(), "333");
}

// café.txt exists but refuses (read-only, then held without sharing); the
// same UTF-8 bytes read in code page 1252 spell cafÃ©.txt, another file.
// The refusal is the answer: nothing else is deleted or loaded.
TEST(Win32Module, RawSpellingNeverStandsInForAFileThatRefused) {
  if (GetACP() != 1252) GTEST_SKIP() << "written for code page 1252";
  fake::scratch_dir dir;
  const fs::path named = dir.path / L"caf\u00e9.txt";
  const fs::path other = dir.path / L"caf\u00c3\u00a9.txt";
  write_whole(named, "named");
  write_whole(other, "other");
  const std::string path = utf8(named);

  ASSERT_TRUE(SetFileAttributesW(named.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(remove_path(path), -1);
  EXPECT_TRUE(fs::exists(named));
  EXPECT_TRUE(fs::exists(other));
  ASSERT_TRUE(SetFileAttributesW(named.c_str(), FILE_ATTRIBUTE_NORMAL));

  const HANDLE owner = CreateFileW(named.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(owner, INVALID_HANDLE_VALUE);
  EXPECT_EQ(load(path), "NULL");
  EXPECT_EQ(remove_path(path), -1);
  EXPECT_TRUE(fs::exists(other));
  CloseHandle(owner);
  EXPECT_EQ(load(path), "named");
  EXPECT_EQ(read_whole(other), "other");
}

// ---- the one system path ----------------------------------------------------
// Every test below records what the DLL hands to the system (its import
// table pointed at recorders), since Wine forgives spellings that Windows
// refuses.

// The literal form of a path, as the test process makes it whole.
std::wstring system_form(const std::wstring& path) {
  wchar_t full[4096];
  const DWORD n = GetFullPathNameW(path.c_str(), 4096, full, nullptr);
  return L"\\\\?\\" + std::wstring(full, n);
}

class Win32SystemPath : public ::testing::Test {
 protected:
  void SetUp() override {
    built_module();
    ASSERT_TRUE(system_calls::hook(GetModuleHandleA(support::module_path.c_str())));
    system_calls::take();
  }
  // What the calls handed the system, but the policy's own look at
  // blobdepot.conf, which falls in whichever call comes a second after the
  // last one.
  std::vector<std::wstring> taken(const char* function) {
    std::vector<std::wstring> paths = system_calls::paths_of(system_calls::take(), function);
    std::erase_if(paths, [](const std::wstring& p) { return p.ends_with(L"\\blobdepot.conf"); });
    return paths;
  }
  std::vector<std::string> list(const std::string& path) {
    fake::text_arg arg = fake::text_arg::varying(path);
    return list_lines(arg);
  }
  fake::scratch_dir dir;
};

// However a folder is spelled (trailing separators of either kind, the
// literal form, the native \??\ form), the search is for one pattern.
TEST_F(Win32SystemPath, EverySpellingOfAFolderSearchesOnePattern) {
  write_whole(dir.path / "a.txt", "1");
  fs::create_directory(dir.path / "sub");
  const std::string plain = utf8(dir.path);
  const std::wstring pattern = system_form(dir.path.wstring()) + L"\\*";
  const std::vector<std::string> expected = list(plain);
  ASSERT_EQ(expected.size(), 2u);
  const std::string spellings[] = {plain,
                                   plain + "\\",
                                   plain + "/",
                                   plain + "\\\\",
                                   "\\\\?\\" + plain,
                                   "\\\\?\\" + plain + "\\\\",
                                   "\\\\?\\" + plain + "/",
                                   "\\??\\" + plain,
                                   "\\??\\" + plain + "\\"};
  for (const std::string& spelling : spellings) {
    taken("");
    EXPECT_EQ(list(spelling), expected) << spelling;
    EXPECT_EQ(taken("FindFirstFileExW"), std::vector<std::wstring>{pattern}) << spelling;
  }
  // The file in it, through the native form, by the same path.
  taken("");
  EXPECT_EQ(load("\\??\\" + plain + "\\a.txt"), "1");
  EXPECT_EQ(taken("CreateFileW"), std::vector<std::wstring>{system_form(dir.path.wstring()) + L"\\a.txt"});
}

// A network path loses one of its two backslashes to the UNC prefix, in
// either separator; no share need answer for the path to be seen.
TEST_F(Win32SystemPath, NetworkPathsTakeTheUncPrefixOnce) {
  const std::wstring share = L"\\\\?\\UNC\\blobdepot-nowhere\\share\\t";
  for (const std::string& folder : {std::string("\\\\blobdepot-nowhere\\share\\t"), std::string("//blobdepot-nowhere/share/t/")}) {
    taken("");
    list(folder);
    EXPECT_EQ(taken("FindFirstFileExW"), std::vector<std::wstring>{share + L"\\*"}) << folder;
    load(folder + "\\a.txt");
    // Each attempt (the raw spelling too) by the same path.
    const std::vector<std::wstring> opened = taken("CreateFileW");
    EXPECT_FALSE(opened.empty());
    for (const std::wstring& seen : opened) EXPECT_EQ(seen, share + L"\\a.txt") << folder;
  }
}

// A volume (a 300,000-byte image that Wine opens as \\.\Y:) or a disk is
// no file: a load gives NULL and a store ENXIO without an open, and the
// image is untouched.
TEST_F(Win32SystemPath, VolumeAndDiskDevicesAreNeverOpened) {
  const char* special = std::getenv("BLOBDEPOT_SPECIAL_DIR");
  const bool have_volume = special != nullptr && fs::exists(fs::path(special) / "volume.img");
  const std::string before = have_volume ? read_whole(fs::path(special) / "volume.img") : "";
  for (const std::string device : {"\\\\.\\Y:", "\\\\.\\PhysicalDrive0", "//./Y:", "\\\\?\\PhysicalDrive0", "\\\\.\\C:"}) {
    taken("");
    bool is_null = false;
    load(device, &is_null);
    EXPECT_TRUE(is_null) << device;
    EXPECT_EQ(store(device, "OVERWRITTEN"), ENXIO) << device;
    EXPECT_EQ(remove_path(device), -1) << device;
    EXPECT_EQ(taken("CreateFileW"), std::vector<std::wstring>{}) << device;
  }
  if (!have_volume) GTEST_SKIP() << "no volume image (tests/windows/special_files.sh)";
  EXPECT_EQ(read_whole(fs::path(special) / "volume.img"), before);
  EXPECT_EQ(before.size(), 300000u);
}

// A Unix socket (seen through Wine) is no disk file: ENXIO, as on POSIX;
// a file mapped into memory is held by another program: EACCES.
TEST_F(Win32SystemPath, SocketsAndMappedFilesGiveTheDocumentedErrors) {
  const fs::path mapped = dir.path / "mapped.bin";
  write_whole(mapped, std::string(4096, 'm'));
  const HANDLE file = CreateFileW(mapped.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(store(utf8(mapped), "short"), EACCES);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(file);
  EXPECT_EQ(read_whole(mapped), std::string(4096, 'm'));

  const char* special = std::getenv("BLOBDEPOT_SPECIAL_DIR");
  if (special == nullptr || GetFileAttributesA((std::string(special) + "\\socket.made").c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no Unix socket (tests/windows/special_files.sh)";
  }
  const std::string socket = std::string(special) + "\\socket";
  EXPECT_EQ(store(socket, "bytes"), ENXIO);
  EXPECT_EQ(load(socket), "NULL");
}

// A name longer than any file system takes is ENAMETOOLONG (38), and
// never reaches the system.
TEST_F(Win32SystemPath, OverlongNameSaysSo) {
  const std::string name(300, 'n');
  const std::string path = utf8(dir.path) + "\\" + name;
  EXPECT_EQ(store(path, "x"), ENAMETOOLONG);
  EXPECT_EQ(ENAMETOOLONG, 38);
  EXPECT_EQ(load(path), "NULL");
  EXPECT_EQ(remove_path(path), -1);
  for (const std::wstring& seen : taken("CreateFileW")) EXPECT_EQ(seen.find(std::wstring(300, L'n')), std::wstring::npos);
  EXPECT_EQ(store(utf8(dir.path) + "\\" + std::string(255, 'n'), "x"), 0);
}

// A folder level ending in a space is made and opened by that spelling:
// the store lands in "dir ", leaves no "dir" beside it, and does the same
// again.
TEST_F(Win32SystemPath, FolderLevelEndingInASpace) {
  const std::string path = utf8(dir.path) + "\\dir \\f.txt";
  const std::wstring folder = system_form(dir.path.wstring()) + L"\\dir ";
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(store(path, "spaced"), 0) << round;
    const auto calls = system_calls::take();
    if (round == 0) {
      EXPECT_EQ(system_calls::paths_of(calls, "CreateDirectoryW"), std::vector<std::wstring>{folder});
    }
    EXPECT_EQ(system_calls::paths_of(calls, "CreateFileW"), std::vector<std::wstring>{folder + L"\\f.txt"}) << round;
  }
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_FALSE(fs::exists(dir.path / "dir"));
  EXPECT_EQ(load(path), "spaced");
  // The scratch folder's clean-up cannot spell these.
  DeleteFileW((folder + L"\\f.txt").c_str());
  RemoveDirectoryW(folder.c_str());
}

// A lone '/' is the current drive's root, as a lone '\' is; a bare "C:" is
// drive C's current folder, for a listing as for a store.
TEST_F(Win32SystemPath, RootsAndTheDrivesCurrentFolder) {
  const std::wstring here = system_form(dir.path.wstring());
  if (here.rfind(L"\\\\?\\C:\\", 0) != 0) GTEST_SKIP() << "the scratch folder is not on C:";
  write_whole(dir.path / "a.txt", "1");
  const fake::working_dir cwd(dir.path);
  const std::vector<std::string> root = list("\\");
  EXPECT_FALSE(root.empty());
  EXPECT_EQ(list("/"), root);
  EXPECT_EQ(list("C:\\"), root);
  EXPECT_EQ(taken("FindFirstFileExW"), (std::vector<std::wstring>(3, L"\\\\?\\C:\\*")));
  const std::vector<std::string> current = list("C:");
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].substr(current[0].size() - 6), "a.txt\n");
  EXPECT_EQ(taken("FindFirstFileExW"), std::vector<std::wstring>{here + L"\\*"});
  EXPECT_EQ(store("C:b.txt", "2"), 0);
  EXPECT_EQ(read_whole(dir.path / "b.txt"), "2");
}

// A folder path far past 260 units (and past the 1015 that a fixed buffer
// once allowed) is reached by every call: the system's 32,767 is the only
// limit.
TEST_F(Win32SystemPath, DeepFolderBeyondAnyFixedBuffer) {
  std::string path = utf8(dir.path);
  while (path.size() < 1400) path += "\\" + std::string(60, 'd');
  EXPECT_EQ(store(path + "\\f.txt", "deep"), 0);
  EXPECT_EQ(load(path + "\\f.txt"), "deep");
  EXPECT_EQ(load("\\\\?\\" + path + "\\f.txt"), "deep");
  EXPECT_EQ(remove_path(path + "\\f.txt"), 0);
}

// ---- structured exceptions ------------------------------------------------
// What an MSVC-built server's throw is: a structured exception with this
// code, raised inside a callback.
constexpr DWORD msvc_exception = 0xE06D7363;

void raise_msvc_exception() { RaiseException(msvc_exception, EXCEPTION_NONCONTINUABLE, 0, nullptr); }


// A load whose blob, at its first segment (the file still open), runs
// `meanwhile`: what another call does beside the module's reader.
std::string load_while(const std::string& path, const std::function<void()>& meanwhile) {
  struct beside {
    fake::result_blob blob;
    const std::function<void()>* action = nullptr;
    bool done = false;
  } b;
  b.action = &meanwhile;
  b.blob.cb.blob_handle = &b;
  b.blob.cb.blob_put_segment = [](void* h, const unsigned char* buf, std::uint16_t len) {
    auto* self = static_cast<beside*>(h);
    if (!self->done) {
      self->done = true;
      (*self->action)();
    }
    self->blob.segments.emplace_back(reinterpret_cast<const char*>(buf), len);
  };
  fake::text_arg arg = fake::text_arg::varying(path);
  built_module().file_load(arg.get(), b.blob.get());
  return b.blob.cb.blob_handle == nullptr ? std::string("NULL") : b.blob.content();
}

// A read shares deletion: the file is removed while the module reads it,
// and the reader still reads the old bytes whole. Every open for reading,
// listing or status says so to the system.
TEST_F(Win32SystemPath, ReadsShareDeletion) {
  const std::string big(3 << 20, 'o');
  write_whole(dir.path / "read.bin", big);
  const std::string path = utf8(dir.path / "read.bin");
  int removed = -2;
  EXPECT_EQ(load_while(path, [&] { removed = remove_path(path); }), big);
  EXPECT_EQ(removed, 0);
  EXPECT_FALSE(fs::exists(dir.path / "read.bin"));
  write_whole(dir.path / "read.bin", big);
  system_calls::take();
  EXPECT_EQ(load(path), big);
  list(utf8(dir.path));
  const auto calls = system_calls::calls_of(system_calls::take(), "CreateFileW");
  ASSERT_FALSE(calls.empty());
  for (const auto& c : calls) {
    if (!c.path.ends_with(L"\\blobdepot.conf")) {
      EXPECT_EQ(c.share & FILE_SHARE_DELETE, DWORD{FILE_SHARE_DELETE}) << utf8(fs::path(c.path));
    }
  }
}

// Spellings that name a pipe, a device, a stream by its type or a folder's
// index are refused before anything is opened, made, removed or searched:
// a pipe server sees no client, a port is never opened for writing.
TEST_F(Win32SystemPath, PipesDevicesAndStreamTypesAreNeverOpened) {
  const std::wstring pipe_name = L"\\\\.\\pipe\\blobdepot-spelled-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT,
                                         PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const std::string pipe = utf8(fs::path(pipe_name.substr(9)));
  fs::create_directory(dir.path / "a");
  write_whole(dir.path / "f", "F");
  const std::string base = utf8(dir.path) + "\\";
  system_calls::take();
  for (const std::string& path : {"\\\\?\\pipe\\" + pipe, "\\??\\pipe\\" + pipe,
                                  "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\" + pipe,
                                  std::string("\\\\?\\GLOBALROOT\\Device\\Serial0"), std::string("\\\\?\\COM1\\x"),
                                  base + "a::$INDEX_ALLOCATION", base + "a:$I30:$INDEX_ALLOCATION",
                                  base + "f::$DATA"}) {
    bool is_null = false;
    load(path, &is_null);
    EXPECT_TRUE(is_null) << path;
    EXPECT_EQ(store(path, "x"), ENXIO) << path;
    EXPECT_EQ(store(path + "\\deeper\\x", "x"), ENXIO) << path;
    EXPECT_EQ(remove_path(path), -1) << path;
    EXPECT_EQ(list(path), std::vector<std::string>{}) << path;
  }
  // Only the folders above a spelling, which stand, are asked about.
  for (const auto& c : system_calls::take())
    for (const wchar_t* named : {L"pipe", L"GLOBALROOT", L"COM1", L":$", L"::"})
      EXPECT_EQ(c.path.find(named), std::wstring::npos) << c.function << " " << utf8(fs::path(c.path));
  // No client ever connected: the instance still listens.
  EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_PIPE_LISTENING});
  CloseHandle(server);
  EXPECT_EQ(read_whole(dir.path / "f"), "F");
  EXPECT_TRUE(fs::is_directory(dir.path / "a"));
}

// A folder level is made by the system's own spelling of it: "b." is "b",
// as every later open through it reads it, and no "b." is left behind.
TEST_F(Win32SystemPath, LevelEndingInADotIsMadeAsTheSystemSpellsIt) {
  const std::string base = utf8(dir.path) + "\\";
  fs::create_directory(dir.path / "a");
  EXPECT_EQ(store(base + "b.\\f", "B"), 0);
  EXPECT_EQ(store(base + "a.\\f", "A"), 0);
  EXPECT_EQ(store(base + "c\\d.\\f", "C"), 0);
  EXPECT_EQ(load(base + "b.\\f"), "B");
  EXPECT_EQ(read_whole(dir.path / "b" / "f"), "B");
  EXPECT_EQ(read_whole(dir.path / "a" / "f"), "A");
  const std::wstring literal = system_form(dir.path.wstring());
  for (const wchar_t* stray : {L"\\b.", L"\\a.", L"\\c\\d."})
    EXPECT_EQ(GetFileAttributesW((literal + stray).c_str()), INVALID_FILE_ATTRIBUTES) << utf8(fs::path(stray));
  EXPECT_NE(GetFileAttributesW((literal + L"\\c\\d\\f").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace

// The filter of the frame below, named by the assembler text of __try1:
// plain C linkage, kept although nothing in C++ calls it.
extern "C" __attribute__((used)) long blobdepot_catch_msvc_exception(EXCEPTION_POINTERS* pointers, void*) {
  return pointers->ExceptionRecord->ExceptionCode == 0xE06D7363 ? EXCEPTION_EXECUTE_HANDLER
                                                                : EXCEPTION_CONTINUE_SEARCH;
}

namespace {

// The server's frame around an export: a handler that catches the code
// above and unwinds to itself. True when it caught.
__attribute__((noinline, optimize("O0"))) bool caught_by_server_frame(void (*call)(void*), void* arg) {
  volatile bool finished = false;
  __try1(blobdepot_catch_msvc_exception) {
    call(arg);
    finished = true;
  }
  __except1 {}
  return !finished;
}

// The exception reaches the server's handler through each export that
// calls back, and the module keeps working afterwards. The module's own
// clean-ups do not run on the way (see windows-module.cmake): the handle
// of that call stays open, which this test does not hide but does not
// require either.
TEST(Win32Module, StructuredExceptionReachesTheServerFrame) {
  fake::scratch_dir dir;
  const std::string source = utf8(dir.path / "source.txt");
  const std::string target = utf8(dir.path / "target.txt");
  write_whole(dir.path / "source.txt", "source");
  struct call_args {
    std::string path;
    int export_index;
  };
  static const auto call = [](void* p) {
    auto* a = static_cast<call_args*>(p);
    fake::text_arg arg = fake::text_arg::varying(a->path);
    blobdepot::BLOBCALLBACK cb{};
    cb.blob_handle = &cb;
    cb.blob_max_segment = 16;
    cb.blob_put_segment = [](void*, const unsigned char*, std::uint16_t) { raise_msvc_exception(); };
    cb.blob_get_segment = [](void*, unsigned char*, std::uint16_t, std::uint16_t*) -> std::int16_t {
      raise_msvc_exception();
      return 0;
    };
    if (a->export_index == 0) built_module().file_load(arg.get(), &cb);
    if (a->export_index == 1) built_module().file_store(&cb, arg.get());
    if (a->export_index == 2) built_module().file_list(arg.get(), &cb);
  };
  call_args loading{source, 0}, storing{target, 1}, listing{utf8(dir.path), 2};
  EXPECT_TRUE(caught_by_server_frame(call, &loading));
  EXPECT_TRUE(caught_by_server_frame(call, &storing));
  EXPECT_TRUE(caught_by_server_frame(call, &listing));
  EXPECT_EQ(load(source), "source");
  EXPECT_EQ(store(utf8(dir.path / "after.txt"), "after"), 0);
  EXPECT_EQ(read_whole(dir.path / "after.txt"), "after");
}

}  // namespace

#endif  // _WIN32
