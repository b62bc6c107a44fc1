// Windows side of the platform layer. Paths are UTF-16 and go to the wide
// functions only; a raw path is first turned into UTF-16 here, by the code
// page the process's file functions use.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <share.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "platform/fault.h"
#include "platform/owned.h"
#include "platform/platform.h"
#include "platform/stream.h"

static_assert(sizeof(wchar_t) == 2, "Windows paths are UTF-16");

// The module's load and unload entry: nothing to set up or tear down.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

namespace blobdepot::platform {

// The enumeration handle is the search handle itself: no allocation of ours.
struct dir_handle;

namespace {
HANDLE search_of(dir_handle* handle) noexcept { return reinterpret_cast<HANDLE>(handle); }


// The C library's own mapping of system errors, for the calls made here
// directly rather than through it.
int errno_from(DWORD error) noexcept {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_QUOTA:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NO_UNICODE_TRANSLATION:
      return EILSEQ;
    default:
      return EINVAL;
  }
}

// A raw path in UTF-16; empty, with errno, when the bytes are not valid in
// the code page of the file functions.
heap_array<wchar_t> widen_raw(const char* path) noexcept {
  const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int units = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (units <= 0) {
    errno = errno_from(GetLastError());
    return {};
  }
  heap_array<wchar_t> wide(static_cast<std::size_t>(units));
  if (!wide) return {};
  if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, path, -1, wide.get(), units) != units) {
    errno = errno_from(GetLastError());
    return {};
  }
  return wide;
}

}  // namespace

namespace {

file* open_stream(const wchar_t* path, open_mode mode) noexcept {
  file* f = stream_reserve();
  if (f == nullptr) return nullptr;
  // Others may read and write the file meanwhile, but not delete it. A
  // directory is refused by the open itself (EACCES).
  std::FILE* stream = ::_wfsopen(path, mode == open_mode::read ? L"rb" : L"wb", _SH_DENYNO);
  return stream_attach(f, stream);
}

}  // namespace

file* file_open(const path_char* path, open_mode mode) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::open)) return nullptr;
  return open_stream(path, mode);
}

// The C library's narrow open would read the bytes in the ANSI code page
// even after a switch to OEM (Wine's does), so convert them here.
file* file_open_raw(const char* path, open_mode mode) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::open)) return nullptr;
  const heap_array<wchar_t> wide = widen_raw(path);
  return wide ? open_stream(wide.get(), mode) : nullptr;
}

bool make_directory(const path_char* path) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::make_directory)) return false;
  return ::_wmkdir(path) == 0;
}

namespace {

bool delete_path(const wchar_t* path) noexcept {
  // DeleteFileW never removes a directory, and refuses a read-only file
  // rather than clearing its attribute.
  if (DeleteFileW(path)) return true;
  errno = errno_from(GetLastError());
  return false;
}

}  // namespace

bool remove_file(const path_char* path) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::remove)) return false;
  return delete_path(path);
}

bool remove_file_raw(const char* path) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::remove)) return false;
  const heap_array<wchar_t> wide = widen_raw(path);
  return wide && delete_path(wide.get());
}

namespace {

constexpr std::uint64_t ticks_per_second = 10000000;  // FILETIME counts 100 ns
constexpr std::uint64_t ticks_to_1970 = 116444736000000000;

std::int64_t seconds_since_1970(const FILETIME& time) noexcept {
  const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  // Earlier than 1970 the C library's stat reports -1; so does this.
  if (ticks < ticks_to_1970) return -1;
  return static_cast<std::int64_t>((ticks - ticks_to_1970) / ticks_per_second);
}

}  // namespace

bool query_status(const path_char* path, file_status& status) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::status)) return false;
  // An open follows links to what they name, where msvcrt's stat (a
  // search) describes the link itself, and it takes a directory with or
  // without a trailing separator. Asking for attributes only, it meets no
  // other handle's share mode.
  const HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_from(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool got = GetFileInformationByHandle(handle, &info) != FALSE;
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!got) {
    errno = errno_from(error);
    return false;
  }
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > INT32_MAX) {
    errno = EOVERFLOW;
    return false;
  }
  status.is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.size = static_cast<std::int32_t>(size);
  status.mtime = seconds_since_1970(info.ftLastWriteTime);
  return true;
}

namespace {

void fill_entry(const WIN32_FIND_DATAW& found, dir_entry_data& out) noexcept {
  static_assert(sizeof found.cFileName / sizeof found.cFileName[0] <= entry_name_units);
  std::size_t n = 0;
  for (; n < entry_name_units - 1 && found.cFileName[n] != L'\0'; ++n) out.name[n] = found.cFileName[n];
  out.name[n] = L'\0';
  out.is_dir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

dir_handle* dir_begin(const path_char* path, dir_entry_data& first) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::dir_open)) return nullptr;
  // One search both starts the enumeration and fetches its first entry.
  // A path that still ends in a separator is a lone '/' or '\' (the
  // drive's root): doubled, the separator would start a network name.
  const std::size_t length = std::wcslen(path);
  wchar_t pattern[MAX_PATH + 3];
  if (length > MAX_PATH) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::wmemcpy(pattern, path, length);
  std::size_t at = length;
  if (at == 0 || !is_separator(pattern[at - 1])) pattern[at++] = L'\\';
  pattern[at++] = L'*';
  pattern[at] = L'\0';
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW(pattern, &found);
  const DWORD error = GetLastError();
  if (find == INVALID_HANDLE_VALUE) {
    errno = errno_from(error);
    return nullptr;
  }
  fill_entry(found, first);
  return reinterpret_cast<dir_handle*>(find);
}

int dir_advance(dir_handle* handle, dir_entry_data& next) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::dir_advance)) return -1;
  WIN32_FIND_DATAW found;
  SetLastError(ERROR_SUCCESS);
  if (FindNextFileW(search_of(handle), &found)) {
    fill_entry(found, next);
    return 1;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_NO_MORE_FILES || error == ERROR_SUCCESS) return 0;
  errno = EIO;
  return -1;
}

void dir_end(dir_handle* handle) noexcept {
  if (handle == nullptr) return;
  FindClose(search_of(handle));
}

}  // namespace blobdepot::platform
