// Windows side of confinement: the module's own name, the identity of the
// configuration file, and roots held open without delete sharing (so that
// they cannot be moved away while held). Resolving beneath a root is not
// there yet on Windows: every such open is refused (EPERM), so a Restrict
// policy fails closed with the results of a path outside the roots.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/confine_system.h"
#include "platform/system.h"

namespace blobdepot::platform {

struct folder;

namespace os {
namespace {

// A folder* is the directory HANDLE itself, cast with no allocation, so folder_close releases it
// with CloseHandle alone.
folder* folder_of(HANDLE h) noexcept { return reinterpret_cast<folder*>(h); }
HANDLE handle_of(folder* f) noexcept { return reinterpret_cast<HANDLE>(f); }

}  // namespace

int module_file_name(const void* address, heap_array<path_char>& out, std::size_t& length) noexcept {
  HMODULE module = nullptr;
  // FROM_ADDRESS reads `address` as a location inside the module rather than as a name;
  // UNCHANGED_REFCOUNT means no handle has to be freed afterwards.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return last_error_number();
  // The name may be longer than MAX_PATH: grow until it fits.
  for (DWORD size = 512; size <= 65536; size *= 2) {
    // Tries 512, 1024 and so on up to 65536 units, seven sizes, before answering ENAMETOOLONG.
    heap_array<path_char> name(size);
    if (!name) return ENOMEM;
    const DWORD n = GetModuleFileNameW(module, name.get(), size);
    if (n == 0) return last_error_number();
    // A truncated name comes back with n equal to size, so only n < size proves the whole name and
    // its terminator fit: a 600-unit name fails at 512 and fits at 1024.
    if (n < size) {
      out = static_cast<heap_array<path_char>&&>(name);
      length = n;
      return 0;
    }
  }
  return ENAMETOOLONG;
}

std::int64_t steady_milliseconds() noexcept { return static_cast<std::int64_t>(GetTickCount64()); }

int query_identity(const path_char* path, file_identity& out) noexcept {
  // Full sharing keeps this look from blocking other opens; backup semantics lets a folder be
  // opened too.
  HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error_number();
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL ok = GetFileInformationByHandle(h, &info);
  // The error number is taken before CloseHandle, which could replace the thread's last error.
  const int error = ok ? 0 : last_error_number();
  CloseHandle(h);
  if (!ok) return error;
  out.device = info.dwVolumeSerialNumber;
  out.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // FILETIME counts 100 ns ticks: 123456789 ticks give mtime 12 and mtime_ns 345678900.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  out.mtime = static_cast<std::int64_t>(ticks / 10000000);
  out.mtime_ns = static_cast<std::uint32_t>(ticks % 10000000 * 100);
  return 0;
}

int folder_open_root(const path_char* path, folder*& out, heap_array<path_char>& real,
                     std::size_t& real_length) noexcept {
  // No FILE_SHARE_DELETE, so the folder cannot be renamed or deleted while this handle is held.
  HANDLE h = CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error_number();
  BY_HANDLE_FILE_INFORMATION info;
  // A failed information query is answered as ENOTDIR too.
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(h);
    return ENOTDIR;
  }
  // Asked with no buffer, the call gives the size needed including the terminator; the second call
  // gives the length without it, so got < n means the name fit. When either call fails, `real` is
  // left as the caller had it and the root is still returned.
  const DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
  if (n > 0) {
    heap_array<path_char> name(n);
    if (!name) {
      CloseHandle(h);
      return ENOMEM;
    }
    const DWORD got = GetFinalPathNameByHandleW(h, name.get(), n, FILE_NAME_NORMALIZED);
    if (got > 0 && got < n) {
      real = static_cast<heap_array<path_char>&&>(name);
      real_length = got;
    }
  }
  out = folder_of(h);
  return 0;
}

void folder_close(folder* f) noexcept { CloseHandle(handle_of(f)); }

// Each beneath operation refuses with EPERM and touches none of its outputs.
int open_beneath(folder*, const path_char*, open_mode, file*&) noexcept { return EPERM; }
int folder_open_beneath(folder*, const path_char*, folder*&) noexcept { return EPERM; }
int parent_open_beneath(folder*, const path_char*, folder*&, std::size_t&) noexcept { return EPERM; }
int status_beneath(folder*, const path_char*, file_status&) noexcept { return EPERM; }
int make_directory_in(folder*, const path_char*) noexcept { return EPERM; }
int remove_file_in(folder*, const path_char*) noexcept { return EPERM; }

// `out` is nulled so the caller never holds a listing to stop.
int listing_start(folder*, const path_char*, beneath_listing*& out, enum_entry&) noexcept {
  out = nullptr;
  return EPERM;
}
int listing_advance(beneath_listing*, enum_entry&, bool&) noexcept { return EPERM; }
void listing_stop(beneath_listing*) noexcept {}
int listing_status(beneath_listing*, const enum_entry&, file_status&) noexcept { return EPERM; }

// No resolver is ever chosen here, and forcing one has no effect.
beneath_resolver resolver_in_use() noexcept { return beneath_resolver::unknown; }
void resolver_force(beneath_resolver) noexcept {}

}  // namespace os
}  // namespace blobdepot::platform
