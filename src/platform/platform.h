// The one seam between the library's logic and the operating system.
// Everything here is implemented twice: unix.cpp (POSIX) and win32.cpp
// (Windows). Nothing above this layer includes a system header.
//
// Failures follow the C library's habit: the function reports failure by
// its result and leaves the reason in errno, with the platform's values.
#pragma once

#include <cstddef>
#include <cstdint>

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

// ---- memory -------------------------------------------------------------
// nullptr with errno = ENOMEM when the heap is exhausted.
void* heap_alloc(std::size_t bytes) noexcept;
void heap_free(void* block) noexcept;

// ---- files --------------------------------------------------------------
struct file;  // a buffered, byte-exact stream

enum class open_mode {
  read,   // "rb": must exist, never created; a directory counts as a failure
  write,  // "wb": created or truncated
};

// Both forms share reading and writing with others (and, where share modes
// exist, not deletion). nullptr with errno on failure.
file* file_open(const path_char* path, open_mode mode) noexcept;
// `path` is the caller's bytes, read in the system's narrow code page.
file* file_open_raw(const char* path, open_mode mode) noexcept;

// Bytes delivered (fewer than `size` only at the end of the file), or -1
// with errno when a read error stopped it.
std::ptrdiff_t file_read(file* f, void* buffer, std::size_t size) noexcept;
// True when all `size` bytes were accepted as one unit; errno otherwise.
bool file_write(file* f, const void* buffer, std::size_t size) noexcept;
// Always releases the stream. 0, or the error number of a failure to
// write out what was still buffered.
int file_close(file* f) noexcept;

// ---- directories and names ----------------------------------------------
// Creates one directory level, with default permissions.
bool make_directory(const path_char* path) noexcept;
// Deletes a file; never a directory.
bool remove_file(const path_char* path) noexcept;
bool remove_file_raw(const char* path) noexcept;

struct file_status {
  bool is_dir;
  std::int32_t size;   // bytes; EOVERFLOW from 2^31 on
  std::int64_t mtime;  // seconds since 1970-01-01 00:00:00 UTC
};
// Follows symbolic links. False with errno on failure, EOVERFLOW for a
// file of 2147483648 bytes or more.
bool query_status(const path_char* path, file_status& status) noexcept;

// ---- directory enumeration ----------------------------------------------
inline constexpr std::size_t entry_name_units = 260;

// What the enumeration tells of one entry.
struct dir_entry_data {
  path_char name[entry_name_units];  // zero-terminated
  bool is_dir;  // directory, or a link to one
};

struct dir_handle;

// Starts enumerating `path` (no trailing separator needed) and fetches the
// first entry. nullptr with errno when that fails, including when the
// directory yields no entry at all.
dir_handle* dir_begin(const path_char* path, dir_entry_data& first) noexcept;
// 1: `next` holds the next entry; 0: no more entries; -1: the enumeration
// broke off, errno tells why.
int dir_advance(dir_handle* dir, dir_entry_data& next) noexcept;
void dir_end(dir_handle* dir) noexcept;

}  // namespace blobdepot::platform
