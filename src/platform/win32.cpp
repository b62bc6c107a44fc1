// Windows side of the platform layer. Paths are UTF-16 and go to the wide
// functions only; a caller's bytes that are not UTF-8 are turned into
// UTF-16 here, by the code page the process's file functions use. Files are the system's own
// handles: no C library stream, so no stream table to run out of, and no
// buffer whose failed flush a close could hide.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cerrno>
#include <cstdint>

#include "platform/owned.h"
#include "platform/system.h"

static_assert(sizeof(wchar_t) == 2, "Windows paths are UTF-16");

namespace blobdepot::platform {

// Neither needs memory of ours: a file is its handle, an enumeration its
// search handle.
struct file;
struct enumeration;

namespace os {
namespace {

file* file_of(HANDLE handle) noexcept { return reinterpret_cast<file*>(handle); }
HANDLE handle_of(file* f) noexcept { return reinterpret_cast<HANDLE>(f); }
HANDLE search_of(enumeration* e) noexcept { return reinterpret_cast<HANDLE>(e); }

// System errors as the C library's numbers, in the C library's own mapping
// where it has one, so that a store reports what msvcrt always reported.
struct error_pair {
  DWORD system;
  int number;
};
constexpr error_pair error_table[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_NO_MORE_FILES, ENOENT},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_FILENAME_EXCED_RANGE, ENOENT},
    {ERROR_INVALID_NAME, EINVAL},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_CURRENT_DIRECTORY, EACCES},
    {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_CANNOT_MAKE, EACCES},
    {ERROR_FAIL_I24, EACCES},
    {ERROR_DRIVE_LOCKED, EACCES},
    {ERROR_WRITE_PROTECT, EACCES},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_NOT_ENOUGH_QUOTA, ENOMEM},
    {ERROR_NO_SYSTEM_RESOURCES, ENOMEM},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_FILE_TOO_LARGE, EFBIG},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_PIPE_BUSY, EBUSY},
    {ERROR_BUSY, EBUSY},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_INVALID_FUNCTION, EINVAL},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_INVALID_ACCESS, EINVAL},
    {ERROR_NEGATIVE_SEEK, EINVAL},
    {ERROR_NOT_SUPPORTED, ENOSYS},
};

// Anything the table does not know is a device error, never "no such
// file": an unknown failure must not make a second name look worth trying.
int error_number(DWORD error) noexcept {
  for (const error_pair& pair : error_table) {
    if (pair.system == error) return pair.number;
  }
  return EIO;
}

int last_error() noexcept { return error_number(GetLastError()); }

// Whether an open character device is the null device, which discards
// what is written as /dev/null does. Asked of the handle, not the name:
// "NUL", "nul.txt" in any folder and "\\.\NUL" all reach it.
// ntdll is in every process; found by name, it adds no import.
bool is_null_device(HANDLE handle) noexcept {
  using query_fn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FS_INFORMATION_CLASS);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "NtQueryVolumeInformationFile") : nullptr;
  if (found == nullptr) return false;
  const auto query = reinterpret_cast<query_fn>(reinterpret_cast<void (*)()>(found));
  IO_STATUS_BLOCK io{};
  FILE_FS_DEVICE_INFORMATION device{};
  const NTSTATUS status = query(handle, &io, &device, sizeof device, FileFsDeviceInformation);
  return status >= 0 && device.DeviceType == FILE_DEVICE_NULL;
}

// Closes `handle` on the way out of a failed open, keeping the open's answer.
int refuse(HANDLE handle, int error) noexcept {
  CloseHandle(handle);
  return error;
}

// Not inheritable (no security attributes): a program started meanwhile
// gets nothing of ours. Sharing reading and writing, never deletion.
// SECURITY_SQOS_PRESENT with anonymous impersonation: a pipe server at the
// other end of a path learns nothing of the server's account and cannot act
// as it, even for the moment before the pipe is refused.
constexpr DWORD share_mode = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD open_flags = FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS;

int open_path(const wchar_t* path, open_mode mode, file*& out) noexcept {
  out = nullptr;
  if (mode == open_mode::read) {
    // A directory is refused by the open itself (no backup semantics). A
    // pipe client's open never waits: without a free instance it fails.
    const HANDLE handle = CreateFileW(path, GENERIC_READ, share_mode, nullptr, OPEN_EXISTING,
                                      open_flags | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    // Loads read disk files only: a device may never end, a pipe or a
    // console may never answer, and the null device is no file.
    if (GetFileType(handle) != FILE_TYPE_DISK) return refuse(handle, refused_kind_error());
    out = file_of(handle);
    return 0;
  }
  // OPEN_ALWAYS, not CREATE_ALWAYS: an existing file is emptied only once
  // it is known to be a disk file that the store goes on to write.
  const HANDLE handle = CreateFileW(path, GENERIC_WRITE, share_mode, nullptr, OPEN_ALWAYS, open_flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Only a pipe answers "busy" at the open: it is refused as any pipe.
    return error == ERROR_PIPE_BUSY ? refused_kind_error() : error_number(error);
  }
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      if (existed && !SetEndOfFile(handle)) return refuse(handle, last_error());
      break;
    case FILE_TYPE_CHAR:
      // A serial port or a console would take the bytes somewhere, or
      // block: only the null device is written.
      if (!is_null_device(handle)) return refuse(handle, refused_kind_error());
      break;
    default:
      return refuse(handle, refused_kind_error());
  }
  out = file_of(handle);
  return 0;
}

}  // namespace

// ENXIO, as on POSIX: what the system answers there for a FIFO without a
// reader, and the same number on both systems.
int refused_kind_error() noexcept { return ENXIO; }

// Missing, or not a valid name (EINVAL: ERROR_INVALID_NAME; EILSEQ: not
// readable in the code page). An existing file that refused (EACCES, for a
// sharing conflict or the read-only attribute too) named something.
bool names_nothing(int error) noexcept {
  return error == ENOENT || error == ENOTDIR || error == EINVAL || error == EILSEQ || error == ENAMETOOLONG;
}

int file_open(const path_char* path, open_mode mode, file*& out) noexcept { return open_path(path, mode, out); }

// By the code page the file functions use at this moment (the ANSI one, or
// the OEM one after SetFileApisToOEM); bytes it cannot read name nothing.
std::size_t narrow_path(const char* bytes, std::size_t count, path_char* out) noexcept {
  if (count > 0x7FFFFFFF) return 0;
  const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int n = static_cast<int>(count);
  const int units = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, n, nullptr, 0);
  if (units <= 0) return 0;
  if (out != nullptr) {
    if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, n, out, units) != units) return 0;
    out[units] = L'\0';
  }
  return static_cast<std::size_t>(units) + 1;
}

int file_read_some(file* f, void* buffer, std::size_t size, std::size_t& got) noexcept {
  // One call moves at most a DWORD's worth; the caller loops.
  const DWORD ask = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
  DWORD n = 0;
  if (!ReadFile(handle_of(f), buffer, ask, &n, nullptr)) return last_error();
  got = n;
  return 0;
}

int file_write_some(file* f, const void* buffer, std::size_t size, std::size_t& put) noexcept {
  const DWORD ask = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
  DWORD n = 0;
  // A full disk fails here, in the call that wrote: nothing waits in a
  // buffer of ours for a close to lose.
  if (!WriteFile(handle_of(f), buffer, ask, &n, nullptr)) return last_error();
  if (n == 0) return EIO;  // no progress, and no reason given
  put = n;
  return 0;
}

int file_close(file* f) noexcept { return CloseHandle(handle_of(f)) ? 0 : last_error(); }

int make_directory(const path_char* path) noexcept { return CreateDirectoryW(path, nullptr) ? 0 : last_error(); }

namespace {
// DeleteFileW never removes a directory, and refuses a read-only file
// rather than clearing its attribute.
int delete_path(const wchar_t* path) noexcept { return DeleteFileW(path) ? 0 : last_error(); }
}  // namespace

int remove_file(const path_char* path) noexcept { return delete_path(path); }

namespace {

constexpr std::uint64_t ticks_per_second = 10000000;  // FILETIME counts 100 ns
constexpr std::uint64_t ticks_to_1970 = 116444736000000000;

void set_time(const FILETIME& time, file_status& status) noexcept {
  const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  // Signed, rounded down: a time before 1970 is a negative number of
  // seconds and a nanosecond part from 0 up. (The legacy listing shows
  // such a time as -1, as msvcrt's stat did; that rule is the listing's.)
  const std::int64_t since = static_cast<std::int64_t>(ticks - ticks_to_1970);
  std::int64_t seconds = since / static_cast<std::int64_t>(ticks_per_second);
  std::int64_t rest = since % static_cast<std::int64_t>(ticks_per_second);
  if (rest < 0) {
    --seconds;
    rest += static_cast<std::int64_t>(ticks_per_second);
  }
  status.mtime = seconds;
  status.mtime_ns = static_cast<std::uint32_t>(rest * 100);
}

std::uint64_t size_of(DWORD high, DWORD low) noexcept { return (std::uint64_t{high} << 32) | low; }

// What a path that was opened is: a folder, a disk file, or a device.
file_kind kind_of(HANDLE handle, DWORD attributes) noexcept {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return file_kind::directory;
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return file_kind::regular;
    case FILE_TYPE_CHAR:
      return file_kind::char_device;
    case FILE_TYPE_PIPE:
      return file_kind::fifo;
    default:
      return file_kind::other;
  }
}

// An open follows links to what they name, and takes a directory with or
// without a trailing separator. Asking for attributes only, it meets no
// other handle's share mode.
int status_by_open(const wchar_t* path, file_status& status) noexcept {
  const HANDLE handle =
      CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return refuse(handle, last_error());
  status.kind = kind_of(handle, info.dwFileAttributes);
  status.size = size_of(info.nFileSizeHigh, info.nFileSizeLow);
  set_time(info.ftLastWriteTime, status);
  CloseHandle(handle);
  return 0;
}

}  // namespace

int query_status(const path_char* path, file_status& status) noexcept { return status_by_open(path, status); }

// ---- enumeration ---------------------------------------------------------
namespace {

// Room for a folder's full path, a separator, a name and "\\?\UNC\".
constexpr std::size_t form_units = 1024 + entry_name_units;

bool starts_with(const wchar_t* text, const wchar_t* prefix) noexcept {
  for (; *prefix != L'\0'; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}

// The folder as the enumeration and each entry's path are built on: a
// form in which names are taken literally, so that nothing of a name
// (trailing spaces or dots, a device's name such as "nul.txt", a '/') is
// read as anything but the name.
//
// A path already in the literal form (\\?\...) or the device form
// (\\.\...) stays as it is. Any other path is first made whole by the
// system's own rules, the same that an open of that text follows: the
// folder that load, store and remove reach with a given text is the one
// listed, trailing spaces and dots of its last component dropped as
// Windows drops them (a space-padded CHAR argument lists its folder). A
// lone separator is the current drive's root, never the start of a network
// name; "C:" (what is left of "C:\" once trailing separators went) is that
// drive's root. The full path then gets the literal prefix.
int literal_form(const wchar_t* folder, wchar_t (&out)[form_units], std::size_t& length) noexcept {
  length = text_length(folder);
  if (starts_with(folder, L"\\\\?\\") || starts_with(folder, L"\\\\.\\")) {
    if (length >= form_units - entry_name_units) return ENAMETOOLONG;
    for (std::size_t i = 0; i <= length; ++i) out[i] = folder[i];
    return 0;
  }
  wchar_t drive_root[4] = {};
  const bool drive_only = length == 2 && folder[1] == L':';
  if (drive_only) {
    drive_root[0] = folder[0];
    drive_root[1] = L':';
    drive_root[2] = L'\\';
    folder = drive_root;
  }
  constexpr std::size_t prefix = 8;  // the longest, "\\?\UNC\"
  wchar_t* full = out + prefix;
  const DWORD room = static_cast<DWORD>(form_units - entry_name_units - prefix);
  const DWORD got = GetFullPathNameW(folder, room, full, nullptr);
  if (got == 0) return last_error();
  if (got >= room) return ENAMETOOLONG;
  std::size_t start = prefix;
  if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) {
    // A device name (nul, com1) came out as \\.\NUL: it stays a device.
  } else if (starts_with(full, L"\\\\")) {
    // \\server\share\... becomes \\?\UNC\server\share\...
    const wchar_t unc[] = L"\\\\?\\UNC";
    start = 1;
    for (std::size_t i = 0; i < 7; ++i) out[start + i] = unc[i];
  } else {
    const wchar_t literal[] = L"\\\\?\\";
    start = prefix - 4;
    for (std::size_t i = 0; i < 4; ++i) out[start + i] = literal[i];
  }
  length = got + (prefix - start);
  for (std::size_t i = 0; i <= length; ++i) out[i] = out[start + i];
  return 0;
}

// Appends '\' unless the form already ends in one, then `tail`.
int append(wchar_t (&out)[form_units], std::size_t& length, const wchar_t* tail) noexcept {
  if (length == 0 || out[length - 1] != L'\\') out[length++] = L'\\';
  const std::size_t n = text_length(tail);
  if (length + n >= form_units) return ENAMETOOLONG;
  for (std::size_t i = 0; i <= n; ++i) out[length + i] = tail[i];
  length += n;
  return 0;
}

void fill_entry(const WIN32_FIND_DATAW& found, enum_entry& out) noexcept {
  static_assert(sizeof found.cFileName / sizeof found.cFileName[0] <= entry_name_units);
  std::size_t n = 0;
  for (; n < entry_name_units - 1 && found.cFileName[n] != L'\0'; ++n) out.name[n] = found.cFileName[n];
  out.name[n] = L'\0';
  out.is_dir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The search's own numbers are the entry's, unless the entry is a link:
  // those describe the link, and the listing shows what it names.
  out.status_known = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  if (out.status_known) {
    out.status.kind = out.is_dir ? file_kind::directory : file_kind::regular;
    out.status.size = size_of(found.nFileSizeHigh, found.nFileSizeLow);
    set_time(found.ftLastWriteTime, out.status);
  } else {
    out.status = {};
  }
}

}  // namespace

int enum_start(const path_char* path, enumeration*& out, enum_entry& first) noexcept {
  out = nullptr;
  wchar_t pattern[form_units];
  std::size_t length = 0;
  if (const int error = literal_form(path, pattern, length)) return error;
  if (const int error = append(pattern, length, L"*")) return error;
  // One search both starts the enumeration and fetches its first entry.
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return last_error();
  fill_entry(found, first);
  out = reinterpret_cast<enumeration*>(search);
  return 0;
}

int enum_advance(enumeration* e, enum_entry& next, bool& more) noexcept {
  WIN32_FIND_DATAW found;
  if (FindNextFileW(search_of(e), &found)) {
    fill_entry(found, next);
    more = true;
    return 0;
  }
  const DWORD error = GetLastError();
  more = false;
  return error == ERROR_NO_MORE_FILES ? 0 : error_number(error);
}

void enum_stop(enumeration* e) noexcept { FindClose(search_of(e)); }

// A link's status is asked by its path in the literal form: the name is
// joined to the folder by '\', and nothing of it is reinterpreted.
int entry_status(enumeration*, const path_char* folder, const enum_entry& entry, file_status& status) noexcept {
  wchar_t path[form_units];
  std::size_t length = 0;
  if (const int error = literal_form(folder, path, length)) return error;
  if (const int error = append(path, length, entry.name)) return error;
  return status_by_open(path, status);
}

int last_error_number() noexcept { return last_error(); }

}  // namespace os
}  // namespace blobdepot::platform
