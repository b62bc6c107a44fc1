// The one seam between the library's logic and the operating system.
// Everything here is implemented once for POSIX (unix.cpp) and once for
// Windows (win32.cpp), behind the shared entry points of platform.cpp.
// Nothing above this layer includes a system header.
//
// How failures are reported, for every function below: a function that can
// fail returns an `int` that is 0 on success and otherwise a positive error
// number with the C library's values (ENOENT, EACCES, ENOSPC, ...). Results
// travel through out-parameters; a file or enumeration out-parameter is
// null after a failure. errno is neither read nor promised.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/heap.h"

namespace blobdepot::platform {

#if defined(_WIN32)
// Windows file functions take UTF-16 text; wchar_t is 16 bits there.
using path_char = wchar_t;
inline constexpr bool backslash_separates = true;
#else
// POSIX file functions take bytes; the library hands them UTF-8.
using path_char = char;
inline constexpr bool backslash_separates = false;
#endif

inline constexpr bool is_separator(path_char c) noexcept {
  return c == path_char('/') || (backslash_separates && c == path_char('\\'));
}

// Units before the terminating zero.
inline std::size_t text_length(const path_char* text) noexcept {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// "." or "..", which enumerations pass on and listings leave out.
inline bool is_dot_or_dotdot(const path_char* name) noexcept {
  return name[0] == path_char('.') && (name[1] == 0 || (name[1] == path_char('.') && name[2] == 0));
}

// ---- files --------------------------------------------------------------
// An open file on the system's own descriptor or handle: no buffer, no
// stream table, not inherited by child processes. Callers buffer.
struct file;

enum class open_mode {
  // Must exist, never created. Only a regular (disk) file opens: a
  // directory, FIFO, socket or device is refused without blocking.
  read,
  // Created if missing. A regular file is truncated, but only once it is
  // open and known to be one; a character device is written as it is (the
  // null device discards); a FIFO, socket or pipe is refused with
  // `refused_kind_error` and nothing written. Never blocks at the open.
  write,
};

// The error number for a store onto a FIFO, socket or pipe.
int refused_kind_error() noexcept;

// Shares reading and writing with others and, where share modes exist,
// not deletion.
int file_open(const path_char* path, open_mode mode, file*& out) noexcept;

// Reads until `size` bytes are in or the file ends; `got` < `size` only at
// the end of the file.
int file_read(file* f, void* buffer, std::size_t size, std::size_t& got) noexcept;
// Writes all `size` bytes, or fails.
int file_write(file* f, const void* buffer, std::size_t size) noexcept;
// Always releases the file; a failure the system reports at the close.
int file_close(file* f) noexcept;
// The open file's size in bytes as the system reports it now (fstat,
// GetFileSizeEx). Files under /proc and /sys report 0 and have content.
int file_size(file* f, std::uint64_t& size) noexcept;

// True when an open's failure means that the path names nothing that exists
// (missing, or not a valid name), as opposed to an existing file refusing.
bool names_nothing(int error) noexcept;

// ---- directories and names ----------------------------------------------
// Creates one directory level, with default permissions.
int make_directory(const path_char* path) noexcept;
// Deletes a file; never a directory.
int remove_file(const path_char* path) noexcept;

// ---- names --------------------------------------------------------------
// `count` bytes of a caller (no zero among them) read as a path in the
// system's narrow code page: on POSIX the bytes themselves; on Windows the
// code page the file functions use now (ANSI, or OEM after
// SetFileApisToOEM). Fills `out` when it is not null, zero-terminated, and
// returns the units with the zero; 0 when the code page cannot read them.
std::size_t narrow_path(const char* bytes, std::size_t count, path_char* out) noexcept;

// Room for one name and its terminating zero.
inline constexpr std::size_t entry_name_units = 260;

enum class file_kind : char {
  regular = 'f',
  directory = 'd',
  fifo = 'p',
  socket = 's',
  char_device = 'c',
  block_device = 'b',
  other = '?',
};

struct file_status {
  file_kind kind;
  std::uint64_t size;       // bytes, 64 bits wide
  std::int64_t mtime;       // seconds since 1970-01-01 00:00:00 UTC
  std::uint32_t mtime_ns;   // and nanoseconds within that second
};

// Follows symbolic links.
int query_status(const path_char* path, file_status& status) noexcept;

// The name under which the system keeps what `path` names, its last level
// as the file system spells it (on Windows "a.txt" for "a.txt.", the long
// name for a short one). An error where the spelling itself is the name
// (POSIX) or there is no stored name (a drive's root).
int stored_name(const path_char* path, path_char (&name)[entry_name_units]) noexcept;

// ---- directory enumeration ----------------------------------------------
// The system's enumeration, under names of its own: the listing's cursor is
// built on these.

// What the enumeration tells of one entry.
struct enum_entry {
  path_char name[entry_name_units];  // zero-terminated
  bool is_dir;                       // a directory, or a link to one
  // Where the enumeration itself knows the status exactly (Windows, an
  // entry that is not a reparse point), it is here and `status_known` set.
  bool status_known;
  file_status status;
};

struct enumeration;

// Starts enumerating `path` (no trailing separator needed) and fetches the
// first entry. An error when that fails, ENOENT when the directory yields
// no entry at all.
int enum_start(const path_char* path, enumeration*& out, enum_entry& first) noexcept;
// Fetches the next entry into `next` and sets `more`; `more` false at the
// end. An error when the enumeration broke off.
int enum_advance(enumeration* e, enum_entry& next, bool& more) noexcept;
void enum_stop(enumeration* e) noexcept;
// The status of an entry of the running enumeration `e` of folder `folder`
// (as given to enum_start), following links, without walking the folder's
// path again where the system allows it; the enumeration's own status,
// without any query, where it has one.
int entry_status(enumeration* e, const path_char* folder, const enum_entry& entry,
                 file_status& status) noexcept;

}  // namespace blobdepot::platform
