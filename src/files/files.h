// Moving whole files between blobs and the file system. Host-neutral: a
// frame decodes its arguments, runs its prologue, and calls these. Each
// returns 0 or the error number of what failed (ENOENT, EACCES, ENOSPC,
// ...); what that means for a caller is the frame's to say.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/segments.h"
#include "platform/platform.h"

namespace blobdepot {

using platform::path_char;

// A file's names as a caller gave them.
struct path_names {
  // The path, zero-terminated after `length` units. Mutable for the store,
  // which cuts it for a moment to name each parent level.
  path_char* path;
  std::size_t length;
  // Another spelling of the same argument (Windows: its bytes read in the
  // system's code page), or null. Tried only where `path` named nothing
  // that exists, so that a file that refused is never stood in for by
  // another one.
  const path_char* second;
};

// Reads the file into `sink` in 4096-byte segments (the last one shorter),
// at most the size the file had at the open: bytes appended meanwhile are
// not read, and a file that shrank gives what is there. A file that
// reports size 0 (Linux's /proc and /sys) is read to its end, at most
// 64 MiB. Fails when neither name opens a regular file, with EFBIG before
// anything is read when the file is longer than the sink's most_bytes()
// (and past the 64 MiB of a file reporting size 0), when a read fails, or
// when memory for the transfer buffer cannot be had; then what reached
// `sink` must be thrown away.
int load_file(const path_names& path, segment_sink& sink);

// The bytes of the file from `offset`, at most `length` of them (to the
// end when `length` is to_the_end), into `sink` as load_file gives them;
// an offset at or past the end gives nothing (0, an empty result). EFBIG
// when the part is longer than the sink's most_bytes().
inline constexpr std::uint64_t to_the_end = ~std::uint64_t{0};
int load_file_part(const path_names& path, std::uint64_t offset, std::uint64_t length, segment_sink& sink);

// Writes what `source` delivers to the file `path.path`, creating missing
// parent folders first. EIO when the source delivered a segment longer than
// its room. A folder that could not be made is reported by its own error.
// A file this call made that could not be written whole is removed. Over
// an existing file the room for the source's expected_bytes() is reserved
// before the old content is touched (ENOSPC then, the old file whole);
// the file is written from its start and cut to the new length at the end;
// a failure once writing began leaves what was written.
int store_file(const path_names& path, segment_source& source);

// Appends what `source` delivers to the end of the regular file, created
// with its missing folders. The module's lock on the file is held for the
// whole append, so that two appends through the module never interleave;
// EAGAIN when it cannot be had within `append_wait_ms`, the source asked
// to keep_going() every `append_slice_ms` of the wait. Whole or absent: on
// any failure after the lock (a write, the source's fault or exception)
// the file is cut back to the length it had when the append began, under
// the lock. Only a kill in the middle leaves part of the data at the end.
inline constexpr unsigned append_wait_ms = 30000;
inline constexpr unsigned append_slice_ms = 250;
int append_file(const path_names& path, segment_source& source);

// Writes what `source` delivers to a new file beside `path` (a name no
// other call can take at the same time), flushes it to the disk, and
// renames it over `path`, flushing the folder: readers see the old file
// or the new one, whole. A failure before the rename leaves the old file
// untouched and no new file behind. EISDIR for a folder at `path`, the
// refused kind's error for anything else that is not a regular file.
// Linux writes the new file unnamed (O_TMPFILE) and names it only once it
// is whole and flushed; elsewhere, or where the file system makes no
// unnamed file, it has a temporary name from the start (see below).
int replace_file(const path_names& path, segment_source& source);

// A replacement's temporary name: temp_prefix and temp_digits lower-case
// hexadecimal digits. Listings leave such names out, and remove one whose
// last change is older than leftover_seconds (no running call leaves its
// file unchanged that long: each MiB written changes it).
inline constexpr char temp_prefix[] = ".blobdepot-";
inline constexpr std::size_t temp_digits = 16;
inline constexpr std::int64_t leftover_seconds = 3600;
// Whether `name` (one level) is such a temporary name.
bool is_temp_name(const path_char* name) noexcept;

// Renames `from` to `to` (a file or a folder), within one file system
// (EXDEV across), never by copying. The target's missing folders are made
// as a store makes them. With `replace` a file at the target is replaced,
// otherwise EEXIST; a folder is never replaced, nor moved over anything.
int move_file(const path_names& from, const path_names& to, bool replace) noexcept;

// Removes the file (never a folder).
int remove_file(const path_names& path) noexcept;

// Creates the directory named by the first `length` units of `path` and
// each missing level above it: 0 when it was created by this call or
// already stood there, else the error of the level that could not be made
// (ENOTDIR where a level stands as something else). The text is borrowed:
// units are overwritten with zero for a moment to name each level, and
// restored before return.
int make_dirs(path_char* path, std::size_t length) noexcept;
// The same beneath the held folder `root` (null: by name), each level made
// relative to its parent opened beneath it; a chain whose text alone leads
// out of the root is EPERM with nothing made.
int make_dirs_beneath(platform::folder* root, path_char* path, std::size_t length) noexcept;

// The folders above the file at `at` (the first name of `path`, placed),
// made as make_dirs makes them, beneath the root where `at` has one: 0
// where there is no folder part, EPERM where the chain's text alone leads
// out of the root, with nothing made.
// Where `top_made` is given, it receives the highest level the call made
// (units of the folder part), or SIZE_MAX where it made none, for
// unmake_parents to remove them again, each only while empty.
int make_parents(const platform::spot& at, const path_names& path, std::size_t* top_made = nullptr) noexcept;
void unmake_parents(const platform::spot& at, const path_names& path, std::size_t top_made) noexcept;
// Opens the file at `at` for writing in `mode` once make_parents answered
// `chain`: a failure to open for want of a parent is told by why the
// parent could not be made.
int open_written(const platform::spot& at, platform::open_mode mode, int chain, platform::file*& out) noexcept;

}  // namespace blobdepot
