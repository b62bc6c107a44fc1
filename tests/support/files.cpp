/*
 * Implements the file fixtures whose work differs by platform: whole-file reads and writes, files
 * with a given time, and the counts of open descriptors and heap bytes that suites compare before
 * and after a call. On Windows the modification time and the length are set through a handle that
 * writable_handle opens and closes. Elsewhere those setters are inline in the header.
 */
#include "support/files.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(_WIN32)
#include <windows.h>

#include <stdexcept>
#endif

namespace fake {

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_file(const std::string& path, const std::string& content) {
  // Truncates any earlier content, so the file holds exactly `content` afterwards.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void make_file(const std::filesystem::path& path, const std::string& content, std::int64_t mtime) {
  // The temporary stream closes at the end of this statement, so the time is set after the write
  // and the write cannot move it again.
  std::ofstream(path, std::ios::binary) << content;
  set_mtime(path, mtime);
}

std::size_t open_descriptors() {
#if defined(_WIN32)
  // The process's own handles: /proc/self/fd under Wine counts the Unix
  // descriptors of its emulation, which come and go on their own.
  DWORD handles = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &handles) ? handles : 0;
#endif
  std::error_code ec;
  std::size_t n = 0;
  // Counts entries until the listing ends or fails, so a missing /proc gives 0. The descriptor the
  // listing itself holds open is counted too, the same in every count.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

std::size_t heap_in_use() {
#if defined(__GLIBC__)
  // Read once per process: the environment is checked only on the first call.
  static const bool exact = [] {
    const char* t = std::getenv("GLIBC_TUNABLES");
    return t != nullptr && std::strstr(t, "glibc.malloc.tcache_count=0") != nullptr;
  }();
  return exact ? mallinfo2().uordblks : 0;
#else
  return 0;
#endif
}

#if defined(_WIN32)

namespace {

// A handle that may change the file's times and length; a directory opens
// only with backup semantics.
struct writable_handle {
  HANDLE h;
  explicit writable_handle(const std::filesystem::path& path)
      : h(CreateFileW(path.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  }
  ~writable_handle() { CloseHandle(h); }
  writable_handle(const writable_handle&) = delete;
  writable_handle& operator=(const writable_handle&) = delete;
};

}  // namespace

void set_mtime(const std::filesystem::path& path, std::int64_t seconds) {
  // FILETIME counts 100 ns ticks since 1601.
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // The handle closes when the function returns or throws.
  const writable_handle file(path);
  // The null creation and access times leave those two times unchanged.
  if (!SetFileTime(file.h, nullptr, nullptr, &time)) throw std::runtime_error("cannot set the time of " + path.string());
}

void set_size(const std::filesystem::path& path, std::uintmax_t size) {
  const writable_handle file(path);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  // Moving the file pointer to `size` and ending the file there both grows and shrinks it.
  if (!SetFilePointerEx(file.h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file.h)) {
    throw std::runtime_error("cannot resize " + path.string());
  }
}

#endif

}  // namespace fake
