// Windows side of the platform layer. Paths are UTF-16 and go to the wide
// functions only; a caller's bytes that are not UTF-8 are turned into
// UTF-16 here, by the code page the process's file functions use. Files are the system's own
// handles: no C library stream, so no stream table to run out of, and no
// buffer whose failed flush a close could hide. Every path reaches the
// system in one form, the literal \\?\ one, made by to_system_path.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/owned.h"
#include "platform/system.h"
#include "platform/win32_path.h"

static_assert(sizeof(wchar_t) == 2, "Windows paths are UTF-16");

namespace blobdepot::platform {

// A file is its handle; an enumeration is in beneath_win32.cpp.
struct file;

namespace os {
namespace {

file* file_of(HANDLE handle) noexcept { return reinterpret_cast<file*>(handle); }
HANDLE handle_of(file* f) noexcept { return reinterpret_cast<HANDLE>(f); }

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
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_BUFFER_OVERFLOW, ENAMETOOLONG},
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
    // The sharing and locking family: another program holds the file.
    {ERROR_USER_MAPPED_FILE, EACCES},
    {ERROR_LOCKED, EACCES},
    {ERROR_LOCK_FAILED, EACCES},
    {ERROR_SHARING_BUFFER_EXCEEDED, EACCES},
    {ERROR_SHARING_PAUSED, EACCES},
    {ERROR_DELETE_PENDING, EACCES},
    {ERROR_PRIVILEGE_NOT_HELD, EACCES},
    // What is not a disk file: a device, a socket, a pipe without a server.
    {433, ENXIO},  // ERROR_NO_SUCH_DEVICE, not in every SDK: a socket seen through Wine
    {ERROR_BAD_DEVICE, ENXIO},
    {ERROR_DEV_NOT_EXIST, ENXIO},
    {ERROR_BAD_UNIT, ENXIO},
    {ERROR_NOT_READY, ENXIO},
    {ERROR_CANT_ACCESS_FILE, ENXIO},
    {ERROR_BAD_PIPE, ENXIO},
    {ERROR_PIPE_NOT_CONNECTED, ENXIO},
    {ERROR_PIPE_BUSY, ENXIO},  // only a pipe answers "busy" at an open
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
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
    {ERROR_BUSY, EBUSY},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_INVALID_FUNCTION, EINVAL},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_INVALID_ACCESS, EINVAL},
    {ERROR_NEGATIVE_SEEK, EINVAL},
    {ERROR_NOT_SUPPORTED, ENOSYS},
};

}  // namespace

// Anything the table does not know is a device error, never "no such
// file": an unknown failure must not make a second name look worth trying.
int error_number(DWORD error) noexcept {
  for (const error_pair& pair : error_table) {
    if (pair.system == error) return pair.number;
  }
  return EIO;
}

namespace {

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

// ---- the one system path ---------------------------------------------------
// Every operation, and both listings, hand the system the same spelling of
// an argument: the literal form \\?\..., in which nothing of a name is read
// as anything but the name. One function makes it from any spelling.

constexpr std::size_t longest_path = 32767;  // the system's own limit, in units
constexpr std::size_t longest_name = 255;    // one level, on every Windows file system

bool starts_with(const wchar_t* text, const wchar_t* prefix) noexcept {
  for (; *prefix != L'\0'; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}

bool separates(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }


// Copies `length` units of `from` after `prefix` into `out`, '/' read as
// '\' and a run of separators as one: no file system takes '/' in a name,
// and none an empty level.
int compose(const wchar_t* prefix, const wchar_t* from, std::size_t length, system_path& out) noexcept {
  const std::size_t head = text_length(prefix);
  out.text = wide_text(head + length + 1);
  if (!out.text) return ENOMEM;
  std::size_t at = 0;
  for (; at < head; ++at) out.text[at] = prefix[at];
  for (std::size_t i = 0; i < length; ++i) {
    const bool separator = separates(from[i]);
    if (separator && at > head && out.text[at - 1] == L'\\') continue;
    out.text[at++] = separator ? L'\\' : from[i];
  }
  out.text[at] = L'\0';
  out.length = at;
  return 0;
}

// The system's limits, checked here so that a name too long says so on
// every file system (Windows itself answers "not found" or "invalid name").
int check_lengths(const system_path& path) noexcept {
  if (path.length >= longest_path) return ENAMETOOLONG;
  std::size_t run = 0;
  for (std::size_t i = 4; i < path.length; ++i) {
    run = path.text[i] == L'\\' ? 0 : run + 1;
    if (run > longest_name) return ENAMETOOLONG;
  }
  return 0;
}

// The system's own rules make the path whole, as an open of the same text
// would: relative to the current folder (of the drive, for "C:a.txt" and
// "C:"), '/' as '\', "." and ".." resolved, the last level's trailing
// spaces and dots dropped.
int full_path(const wchar_t* path, wide_text& full, std::size_t& length) noexcept {
  DWORD room = GetFullPathNameW(path, 0, nullptr, nullptr);
  // The current folder may change between the calls: a few tries.
  for (int attempt = 0; attempt < 4 && room != 0; ++attempt) {
    full = wide_text(room);
    if (!full) return ENOMEM;
    const DWORD got = GetFullPathNameW(path, room, full.get(), nullptr);
    if (got == 0) break;
    if (got < room) {
      length = got;
      return 0;
    }
    room = got;
  }
  return last_error();
}

}  // namespace

int to_system_path(const wchar_t* given, spelled use, system_path& out) noexcept {
  out = system_path{};
  const std::size_t length = text_length(given);
  if (length == 0) return ENOENT;
  // The literal form, and the native one (\??\...) that the system reads
  // the same way, are taken as written.
  if (starts_with(given, L"\\\\?\\") || starts_with(given, L"\\??\\")) {
    if (const int error = compose(L"\\\\?\\", given + 4, length - 4, out)) return error;
    // A namespace name alone (\\?\C:, \\?\PhysicalDrive0) is a device.
    bool level_follows = false;
    for (std::size_t i = 4; i < out.length && !level_follows; ++i) level_follows = out.text[i] == L'\\';
    out.device = !level_follows;
    return check_lengths(out);
  }
  // '/' is handed over as '\', which the system reads alike: Wine would
  // take a leading '/' for a path of its host. A level keeps its trailing
  // spaces: the system's rules drop them only from the last level, and a
  // separator after it makes it not the last.
  const std::size_t extra = use == spelled::level ? 1 : 0;
  wide_text source(length + extra + 1);
  if (!source) return ENOMEM;
  for (std::size_t i = 0; i < length; ++i) source[i] = separates(given[i]) ? L'\\' : given[i];
  if (extra != 0) source[length] = L'\\';
  source[length + extra] = L'\0';
  wide_text full;
  std::size_t full_length = 0;
  if (const int error = full_path(source.get(), full, full_length)) return error;
  int error = 0;
  if (starts_with(full.get(), L"\\\\.\\") || starts_with(full.get(), L"\\\\?\\")) {
    out.device = full[2] == L'.';
    error = compose(L"\\\\?\\", full.get() + 4, full_length - 4, out);
  } else if (starts_with(full.get(), L"\\\\")) {
    // \\server\share\... is \\?\UNC\server\share\...: one backslash of the
    // two goes.
    error = compose(L"\\\\?\\UNC\\", full.get() + 2, full_length - 2, out);
  } else {
    error = compose(L"\\\\?\\", full.get(), full_length, out);
  }
  if (error != 0) return error;
  // The level's separator has done its work; a drive's root keeps its own.
  if (use == spelled::level && out.length > 7 && out.text[out.length - 1] == L'\\' &&
      out.text[out.length - 2] != L':') {
    out.text[--out.length] = L'\0';
  }
  return check_lengths(out);
}

namespace {

// `path` (a system path), '\' unless it already ends in one, and `tail`.
int joined(const system_path& path, const wchar_t* tail, system_path& out) noexcept {
  const std::size_t n = text_length(tail);
  const bool separator = path.length > 0 && path.text[path.length - 1] == L'\\';
  out.text = wide_text(path.length + 1 + n + 1);
  if (!out.text) return ENOMEM;
  std::size_t at = 0;
  for (; at < path.length; ++at) out.text[at] = path.text[at];
  if (!separator) out.text[at++] = L'\\';
  for (std::size_t i = 0; i <= n; ++i) out.text[at + i] = tail[i];
  out.length = at + n;
  out.device = path.device;
  return check_lengths(out);
}

// Whether the device path (after \\.\) is the null device's own name.
bool is_null_name(const system_path& path) noexcept {
  const wchar_t* name = path.text.get() + 4;
  return path.length == 7 && ascii_lower(name[0]) == L'n' && ascii_lower(name[1]) == L'u' && ascii_lower(name[2]) == L'l';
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

// Only a regular file: GetFileType says "disk" for a volume or a whole
// disk as well (\\?\C:, \\?\GLOBALROOT\Device\Harddisk0\DR0), so the file
// system is asked about the handle itself; what it cannot answer for is
// no regular file either.
}  // namespace

bool is_regular_file(HANDLE handle, std::uint64_t* size) noexcept {
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  if (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) return false;
  if (size != nullptr) *size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  return !standard.Directory;
}

namespace {

int open_system_path(const system_path& path, open_mode mode, file*& out, opened_status* seen) noexcept {
  std::uint64_t size = 0;
  // A device path is refused before any open: a volume or a disk opened
  // even for a moment could be read or cut, a port or a pipe's server
  // would see a caller. The null device alone is written.
  if (path.device && (mode == open_mode::read || !is_null_name(path))) return refused_kind_error();
  if (mode == open_mode::read) {
    // A directory is refused by the open itself (no backup semantics). A
    // pipe client's open never waits: without a free instance it fails.
    const HANDLE handle = CreateFileW(path.get(), GENERIC_READ, share_mode, nullptr, OPEN_EXISTING,
                                      open_flags | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    // Loads read regular files only: a device may never end, a pipe or a
    // console may never answer, and the null device is no file.
    if (!is_regular_file(handle, &size)) return refuse(handle, refused_kind_error());
    if (seen != nullptr) *seen = opened_status{file_kind::regular, size};
    out = file_of(handle);
    return 0;
  }
  // OPEN_ALWAYS, not CREATE_ALWAYS: an existing file is emptied only once
  // it is known to be a regular file that the store goes on to write.
  const HANDLE handle = CreateFileW(path.get(), GENERIC_WRITE, share_mode, nullptr, OPEN_ALWAYS, open_flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  file_kind kind = file_kind::regular;
  if (GetFileType(handle) == FILE_TYPE_CHAR) {
    // A serial port or a console would take the bytes somewhere, or
    // block: only the null device is written.
    if (!is_null_device(handle)) return refuse(handle, refused_kind_error());
    kind = file_kind::char_device;
  } else if (!is_regular_file(handle)) {
    return refuse(handle, refused_kind_error());
  } else if (existed && !SetEndOfFile(handle)) {
    return refuse(handle, last_error());
  }
  if (seen != nullptr) *seen = opened_status{kind, 0};
  out = file_of(handle);
  return 0;
}

int open_path(const wchar_t* path, open_mode mode, file*& out, opened_status* seen) noexcept {
  out = nullptr;
  system_path system;
  if (const int error = to_system_path(path, spelled::whole, system)) return error;
  return open_system_path(system, mode, out, seen);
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

int file_open(const path_char* path, open_mode mode, file*& out, opened_status* seen) noexcept {
  return open_path(path, mode, out, seen);
}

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

namespace {

// Whether two system paths are one, a trailing separator aside.
bool same_path(const system_path& a, const system_path& b) noexcept {
  std::size_t n = a.length, m = b.length;
  if (n > 0 && a.text[n - 1] == L'\\') --n;
  if (m > 0 && b.text[m - 1] == L'\\') --m;
  if (n != m) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (a.text[i] != b.text[i]) return false;
  }
  return true;
}

}  // namespace

// A level is made by the spelling that the longer path passes through,
// trailing spaces kept: "dir \f.txt" is stored in "dir ", never beside a
// "dir" made for it. Where that spelling is not the one a status query
// reads (which drops the spaces, as for a last level), a level that
// already stands as a folder is answered for here, as made.
int make_folder(const path_char* path) noexcept {
  system_path level;
  if (const int error = to_system_path(path, spelled::level, level)) return error;
  if (CreateDirectoryW(level.get(), nullptr)) return 0;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    system_path whole;
    if (to_system_path(path, spelled::whole, whole) == 0 && !same_path(level, whole)) {
      const DWORD attributes = GetFileAttributesW(level.get());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
    }
  }
  return error_number(error);
}

namespace {
// DeleteFileW never removes a directory, and refuses a read-only file
// rather than clearing its attribute. A device path names no file.
int delete_path(const wchar_t* path) noexcept {
  system_path system;
  if (const int error = to_system_path(path, spelled::whole, system)) return error;
  if (system.device) return refused_kind_error();
  return DeleteFileW(system.get()) ? 0 : last_error();
}
}  // namespace

int remove_file(const path_char* path) noexcept { return delete_path(path); }

namespace {
constexpr std::uint64_t ticks_per_second = 10000000;  // FILETIME counts 100 ns
constexpr std::uint64_t ticks_to_1970 = 116444736000000000;
}  // namespace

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

namespace {
std::uint64_t size_of(DWORD high, DWORD low) noexcept { return (std::uint64_t{high} << 32) | low; }

// What a path that was opened is: a folder, a disk file, or a device.
file_kind kind_of(HANDLE handle, DWORD attributes) noexcept {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return file_kind::folder;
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

}  // namespace

int handle_status(HANDLE handle, file_status& status) noexcept {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return last_error();
  status.kind = kind_of(handle, info.dwFileAttributes);
  status.size = size_of(info.nFileSizeHigh, info.nFileSizeLow);
  set_time(info.ftLastWriteTime, status);
  return 0;
}

namespace {

// An open follows links to what they name, and takes a directory with or
// without a trailing separator. Asking for attributes only, it meets no
// other handle's share mode.
int status_by_open(const system_path& path, file_status& status) noexcept {
  const HANDLE handle =
      CreateFileW(path.get(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  const int error = handle_status(handle, status);
  CloseHandle(handle);
  return error;
}

}  // namespace

int query_status(const path_char* path, file_status& status) noexcept {
  system_path system;
  if (const int error = to_system_path(path, spelled::whole, system)) return error;
  return status_by_open(system, status);
}

// The attributes of a link are its own: it is not followed.
int entry_present(const path_char* path, bool& present) noexcept {
  present = false;
  system_path system;
  if (const int error = to_system_path(path, spelled::whole, system)) return error;
  if (GetFileAttributesW(system.get()) != INVALID_FILE_ATTRIBUTES) {
    present = true;
    return 0;
  }
  const int error = last_error();
  return error == ENOENT || error == ENOTDIR ? 0 : error;
}

// The last level of the system path as the file system keeps it: the
// search for that one name (no wildcard in it) gives its stored spelling,
// as an enumeration of its folder would.
int stored_name(const path_char* path, path_char (&name)[entry_name_units]) noexcept {
  system_path system;
  if (const int error = to_system_path(path, spelled::whole, system)) return error;
  std::size_t end = system.length;
  while (end > 4 && system.text[end - 1] == L'\\') --end;
  for (std::size_t i = end; i-- > 4 && system.text[i] != L'\\';) {
    const wchar_t c = system.text[i];
    if (c == L'*' || c == L'?' || c == L'<' || c == L'>' || c == L'"') return EINVAL;
  }
  system.text[end] = L'\0';
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(system.get(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return last_error();
  FindClose(search);
  if (is_dot_or_dotdot(found.cFileName)) return ENOENT;
  std::size_t n = 0;
  for (; n < entry_name_units - 1 && found.cFileName[n] != L'\0'; ++n) name[n] = found.cFileName[n];
  name[n] = L'\0';
  return 0;
}

// ---- enumeration ---------------------------------------------------------
namespace {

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
    out.status.kind = out.is_dir ? file_kind::folder : file_kind::regular;
    out.status.size = size_of(found.nFileSizeHigh, found.nFileSizeLow);
    set_time(found.ftLastWriteTime, out.status);
  } else {
    out.status = {};
  }
}

}  // namespace

int search_start(const wchar_t* path, HANDLE& out, enum_entry& first) noexcept {
  out = INVALID_HANDLE_VALUE;
  system_path folder, pattern;
  if (const int error = to_system_path(path, spelled::whole, folder)) return error;
  if (const int error = joined(folder, L"*", pattern)) return error;
  // One search both starts the enumeration and fetches its first entry.
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(pattern.get(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return last_error();
  fill_entry(found, first);
  out = search;
  return 0;
}

int search_advance(HANDLE search, enum_entry& next, bool& more) noexcept {
  WIN32_FIND_DATAW found;
  if (FindNextFileW(search, &found)) {
    fill_entry(found, next);
    more = true;
    return 0;
  }
  const DWORD error = GetLastError();
  more = false;
  return error == ERROR_NO_MORE_FILES ? 0 : error_number(error);
}

// A link's status is asked by its path in the literal form: the name is
// joined to the folder's system path by '\', and nothing of it is
// reinterpreted.
int search_status(const wchar_t* folder, const enum_entry& entry, file_status& status) noexcept {
  system_path base, path;
  if (const int error = to_system_path(folder, spelled::whole, base)) return error;
  if (const int error = joined(base, entry.name, path)) return error;
  return status_by_open(path, status);
}

int file_size(file* f, std::uint64_t& size) noexcept {
  LARGE_INTEGER bytes;
  if (!GetFileSizeEx(handle_of(f), &bytes)) return last_error();
  size = static_cast<std::uint64_t>(bytes.QuadPart);
  return 0;
}

int last_error_number() noexcept { return last_error(); }

// ---- moves, appends, parts, replacements ----------------------------------

// open_mode::append: FILE_APPEND_DATA without FILE_WRITE_DATA, so that
// every write lands at the end; GENERIC_READ, which LockFileEx asks of the
// handle. open_mode::create: CREATE_NEW, never an existing file.
int file_open_new_mode(const path_char* path, open_mode mode, file*& out, opened_status* seen) noexcept {
  out = nullptr;
  system_path system;
  if (const int error = to_system_path(path, spelled::whole, system)) return error;
  if (system.device) return refused_kind_error();
  const bool append = mode == open_mode::append;
  const DWORD access = append ? GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
  const HANDLE handle = CreateFileW(system.get(), access, share_mode, nullptr, append ? OPEN_ALWAYS : CREATE_NEW,
                                    open_flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  std::uint64_t size = 0;
  if (!is_regular_file(handle, &size)) return refuse(handle, refused_kind_error());
  if (seen != nullptr) *seen = opened_status{file_kind::regular, size};
  out = file_of(handle);
  return 0;
}

int file_seek(file* f, std::uint64_t offset) noexcept {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return EINVAL;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle_of(f), to, nullptr, FILE_BEGIN) ? 0 : last_error();
}

int file_sync(file* f) noexcept { return FlushFileBuffers(handle_of(f)) ? 0 : last_error(); }

// One byte far past any content: Windows locks are mandatory, and a lock
// over the data would stop the loads of the same file.
constexpr DWORD lock_low = 0xFFFFFFFEu;
constexpr DWORD lock_high = 0x7FFFFFFFu;

int file_lock_once(file* f, bool& taken) noexcept {
  OVERLAPPED at{};
  at.Offset = lock_low;
  at.OffsetHigh = lock_high;
  taken = LockFileEx(handle_of(f), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
  if (taken) return 0;
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? 0 : error_number(error);
}

void file_unlock(file* f) noexcept {
  OVERLAPPED at{};
  at.Offset = lock_low;
  at.OffsetHigh = lock_high;
  UnlockFileEx(handle_of(f), 0, 1, 0, &at);
}

void pause_milliseconds(unsigned ms) noexcept { Sleep(ms); }

// Never MOVEFILE_COPY_ALLOWED: across volumes EXDEV
// (ERROR_NOT_SAME_DEVICE), never a copy behind the caller's back.
int move_path(const path_char* from, const path_char* to, move_how how) noexcept {
  system_path source, target;
  if (const int error = to_system_path(from, spelled::whole, source)) return error;
  if (const int error = to_system_path(to, spelled::whole, target)) return error;
  if (source.device || target.device) return refused_kind_error();
  DWORD flags = 0;
  if (how != move_how::keep) flags |= MOVEFILE_REPLACE_EXISTING;
  if (how == move_how::replace_durably) flags |= MOVEFILE_WRITE_THROUGH;
  return MoveFileExW(source.get(), target.get(), flags) ? 0 : last_error();
}

}  // namespace os
}  // namespace blobdepot::platform
