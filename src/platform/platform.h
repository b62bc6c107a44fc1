// The one seam between the library's logic and the operating system.
// Everything here is implemented once for Linux (unix.cpp, beneath_linux.cpp)
// and once for Windows (win32.cpp, beneath_win32.cpp), behind the shared
// entry points of platform.cpp. Nothing above this layer includes a system
// header.
//
// A path is reached at a `spot`: by its name, or beneath a folder held open
// (a root of the confinement), where no `..`, symbolic link or magic link
// may lead out of that folder, not even for an instant. Every operation on
// a path takes a spot, so that the layers above never decide how.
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
// No reservation before a rewrite there (see open_mode::overwrite): a
// store opens its file once, as it always has.
inline constexpr bool reserves_before_rewrite = false;
#else
// POSIX file functions take bytes; the library hands them UTF-8.
using path_char = char;
inline constexpr bool backslash_separates = false;
inline constexpr bool reserves_before_rewrite = true;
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

// How many dots a level of `length` units is made of when it is "." (1) or
// "..": (2); 0 for any other level.
template <typename Char>
constexpr int dot_level(const Char* level, std::size_t length) noexcept {
  if (length == 0 || length > 2 || level[0] != Char('.')) return 0;
  return length == 1 ? 1 : level[1] == Char('.') ? 2 : 0;
}

// "." or "..", which enumerations pass on and listings leave out.
inline bool is_dot_or_dotdot(const path_char* name) noexcept {
  std::size_t n = 0;
  while (n < 3 && name[n] != 0) ++n;
  return dot_level(name, n) != 0;
}

// ASCII letters in lower case, all else as it is: the one case fold of
// keywords and of Windows names (whose final paths the resolver checks).
template <typename Char>
constexpr Char ascii_lower(Char c) noexcept {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// Whether a failure is for want of memory or descriptors, the moment's
// rather than the path's: the call fails, and the next one tries again.
bool lacks_resources(int error) noexcept;

template <typename T>
class heap_array;

// ---- the process ----------------------------------------------------------
// The full name of the module that holds `address` (a function of its
// own), zero-terminated, in a heap block of the caller's.
int module_file_name(const void* address, heap_array<path_char>& out, std::size_t& length) noexcept;

// Milliseconds of a steady clock, from an arbitrary start.
std::int64_t steady_milliseconds() noexcept;
// Seconds since 1970-01-01 00:00:00 UTC, the clock of files' times.
std::int64_t wall_seconds() noexcept;

// One pointer of the library's per thread, null until set: kept by the
// system (a Windows module without a runtime has no TLS of its own).
void* thread_value() noexcept;
// False where the system has no room for it (then nothing is kept).
bool set_thread_value(void* value) noexcept;

#if defined(BLOBDEPOT_FAULT_INJECTION)
// Test builds: module_file_name answers `name` (borrowed; null: the real
// one), so that a suite linked into one program can put a blobdepot.conf
// beside a module name of its own.
void module_file_override(const path_char* name) noexcept;
#endif

// What tells that a file changed: which file it is, its size and time.
struct file_identity {
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t size;
  std::int64_t mtime;
  std::uint32_t mtime_ns;
  friend bool operator==(const file_identity&, const file_identity&) = default;
};

// Follows links, as the open of the file does.
int query_identity(const path_char* path, file_identity& out) noexcept;
// Whether anything at all stands at `path`, a link itself (not followed).
int entry_present(const path_char* path, bool& present) noexcept;

// ---- folders held open ----------------------------------------------------
// A folder held by descriptor (Linux) or handle (Windows): a root of the
// confinement.
struct folder;

// A root, opened by the name the administrator wrote and as that name
// spells it: a symbolic link (or on Windows a junction) at any level of it
// is ELOOP, so that a root is the folder named, not where a link points.
// Its real path goes into `real` (heap, zero-terminated), so that paths
// spelled that way match too.
int folder_open_root(const path_char* path, folder*& out, heap_array<path_char>& real,
                     std::size_t& real_length) noexcept;
// Which folder `f` holds: device and inode (Windows: volume serial number
// and file index); size and time 0. Held roots are compared with what
// their names open now.
int folder_identity(folder* f, file_identity& out) noexcept;
void folder_close(folder* f) noexcept;

// Where a path is reached. `root` null: `path` is the name, as the system
// reads it. Otherwise `path` is relative to the held folder `root`, and an
// absolute `path`, a `..` above the root, an absolute link anywhere, a
// relative link leading out and a magic link (/proc/self/fd/N) are refused
// with EPERM; nothing is created outside. As the kernel answers by name: a
// loop of links, or more than 40 in one path, is ELOOP; a link that
// fs.protected_symlinks keeps from being followed is EACCES; a path longer
// than 4,095 bytes is ENAMETOOLONG (Linux).
struct spot {
  folder* root = nullptr;
  const path_char* path = nullptr;
};

// How paths beneath a root are resolved on Linux.
enum class beneath_resolver : unsigned char {
  unknown,  // not decided yet: the first open tries the kernel's
  kernel,   // openat2(2) with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS
  walk,     // one level at a time, links read and resolved here
};
beneath_resolver resolver_in_use() noexcept;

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
  // Created if missing (folders not made), never truncated; every write
  // lands at the end (O_APPEND, FILE_APPEND_DATA). Only a regular file: a
  // FIFO, socket or device is refused with `refused_kind_error`.
  append,
  // A new regular file, never an existing one (EEXIST), not following a
  // link at the name.
  create,
  // As `write`, but never emptied at the open: a store reserves room for
  // the new content before the old is touched, writes from the start and
  // cuts the rest with file_truncate. Windows: as `write`.
  overwrite,
};

// The error number for a store onto a FIFO, socket or pipe.
int refused_kind_error() noexcept;

// Shares reading and writing with others and, where share modes exist,
// not deletion. Beneath a root a missing file is made without following
// anything (Windows: a link whose target is missing is refused).
int file_open(const spot& at, open_mode mode, file*& out) noexcept;

enum class file_kind : char;
// What the open saw of the file when it checked its kind: that kind and
// the size then (0 once a store has emptied it). A load takes its bound
// from here instead of asking the system a second time (file_size).
struct opened_status {
  file_kind kind;
  std::uint64_t size;
};
int file_open(const spot& at, open_mode mode, file*& out, opened_status& seen) noexcept;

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

// Moves the file's position to `offset` bytes from its start.
int file_seek(file* f, std::uint64_t offset) noexcept;
// Writes the file's data and size through to the disk (fsync,
// FlushFileBuffers).
int file_sync(file* f) noexcept;
// Takes the module's exclusive lock on the file (a lock on one byte far
// past any content, so that no reader is stopped on systems whose locks
// are mandatory), waiting at most `wait_ms`: EAGAIN then. Other handles of
// the same file, in this process or another, wait for it; it goes at
// file_unlock or at the close. An open-file-description lock on Linux,
// LockFileEx on Windows.
int file_lock(file* f, unsigned wait_ms) noexcept;
void file_unlock(file* f) noexcept;

// Sets the file's size to `bytes` (ftruncate, SetEndOfFile).
int file_truncate(file* f, std::uint64_t bytes) noexcept;
// Allocates the disk space for the file's first `bytes` bytes without
// changing its size (fallocate with FALLOC_FL_KEEP_SIZE), so that writing
// them later cannot run out of room: ENOSPC or EDQUOT now instead.
// `reserved` false, and 0, where the file system or system cannot (tmpfs
// and ext4 can; Windows: never tried).
int file_reserve(file* f, std::uint64_t bytes, bool& reserved) noexcept;
// A new regular file without a name, in the folder that holds `target`'s
// last level (Linux: O_TMPFILE): nothing of it is left if the process
// dies. EOPNOTSUPP where the system or file system makes none (Windows).
int file_open_unnamed(const spot& target, file*& out) noexcept;
// Gives the unnamed file `f` the name `at`, which must be free (EEXIST).
int file_link(file* f, const spot& at) noexcept;

// True when an open's failure means that the path names nothing that exists
// (missing, or not a valid name), as opposed to an existing file refusing.
bool names_nothing(int error) noexcept;

// ---- folders and names ----------------------------------------------------
// Creates one folder level, with default permissions.
int make_folder(const spot& at) noexcept;
// Whether the folder chain `at.path`[0, length) is refused, asked before
// any level is made: beneath a root a chain whose `..` climb above it, on
// Windows a level that names no plain file (a device, a stream) or a whole
// that lies elsewhere (EPERM), and any chain that, resolved through what
// stands now, leaves the root: each missing level taken for the fresh
// folder it would be, the levels that exist resolved as an open resolves
// them (EPERM, ELOOP or EACCES as that gives them; ENOMEM, EMFILE, ENFILE
// where the resolution could not be made). 0 by name, and where only the
// climb can tell (a missing link target, a file as a level).
int chain_refused(const spot& at, std::size_t length) noexcept;
// Deletes a file, or a link itself; never a folder.
int remove_file(const spot& at) noexcept;
// Deletes an empty folder (ENOTEMPTY otherwise). Windows: EOPNOTSUPP.
int remove_folder(const spot& at) noexcept;
// Whether `a` and `b` name one entry, a link at the last level not
// followed: one device and inode. Windows: EOPNOTSUPP.
int same_entry(const spot& a, const spot& b, bool& same) noexcept;

// How move_path treats an existing target.
enum class move_how {
  keep,     // the target must not exist: EEXIST (RENAME_NOREPLACE)
  replace,  // a file at the target is replaced
  // replaced, and the move itself on the disk before the return: the
  // target's folder flushed (Linux), MOVEFILE_WRITE_THROUGH (Windows)
  replace_durably,
};
// Renames `from` to `to` (a link moves itself), atomically, within one
// file system; EXDEV across file systems, never a copy. Both by name, or
// both beneath roots.
int move_path(const spot& from, const spot& to, move_how how) noexcept;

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
  folder = 'd',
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

// Follows symbolic links (beneath a root, only those that stay beneath it).
int query_status(const spot& at, file_status& status) noexcept;

// The name under which the system keeps what `at` names, its last level
// as the file system spells it (on Windows "a.txt" for "a.txt.", the long
// name for a short one). An error where the spelling itself is the name
// (POSIX), there is no stored name (a drive's root), or beneath a root.
int stored_name(const spot& at, path_char (&name)[entry_name_units]) noexcept;

// ---- listing a folder -------------------------------------------------------
// The system's enumeration, under names of its own: the listing's cursor is
// built on these. Beneath a root, a link's status (and whether it is a
// folder) is resolved beneath the same root, so that a link leading out
// shows nothing of its target (is_dir false, its status EPERM).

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

// Starts enumerating the folder at `at` (no trailing separator needed; its
// text must outlive the enumeration) and fetches the first entry. An error
// when that fails, ENOENT when the folder yields no entry at all.
int enum_start(const spot& at, enumeration*& out, enum_entry& first) noexcept;
// Fetches the next entry into `next` and sets `more`; `more` false at the
// end. An error when the enumeration broke off.
int enum_advance(enumeration* e, enum_entry& next, bool& more) noexcept;
void enum_stop(enumeration* e) noexcept;
// The status of an entry of the running enumeration `e`, following links,
// without walking the folder's path again where the system allows it; the
// enumeration's own status, without any query, where it has one.
int entry_status(enumeration* e, const enum_entry& entry, file_status& status) noexcept;

}  // namespace blobdepot::platform
