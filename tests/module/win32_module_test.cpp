// The built DLL as Windows loads it and as a hostile or unlucky caller
// meets it: numbered exports, code pages, inherited handles, crowds of
// calls, full drives, devices and pipes, literal and padded folder paths,
// a raw spelling that names another file, structured exceptions.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>
#include <excpt.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "support/files.h"
#include "support/module.h"
#include "support/utf8.h"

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
  const char* names[] = {"file_list", "file_load", "file_remove", "file_store", "version"};
  for (WORD ordinal = 1; ordinal <= 5; ++ordinal) {
    const FARPROC by_number = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    EXPECT_NE(by_number, nullptr) << ordinal;
    EXPECT_EQ(by_number, GetProcAddress(dll, names[ordinal - 1])) << ordinal;
  }
  EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(6)), nullptr);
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

// ---- structured exceptions ------------------------------------------------
// What an MSVC-built server's throw is: a structured exception with this
// code, raised inside a callback.
constexpr DWORD msvc_exception = 0xE06D7363;

void raise_msvc_exception() { RaiseException(msvc_exception, EXCEPTION_NONCONTINUABLE, 0, nullptr); }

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
