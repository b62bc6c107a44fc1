// Moving whole files between blobs and the file system. Host-neutral: a
// frame decodes its arguments, runs its prologue, and calls these. Each
// returns 0 or the error number of what failed (ENOENT, EACCES, ENOSPC,
// ...); what that means for a caller is the frame's to say.
#pragma once

#include <cstddef>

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

// `attempt` on the path, then on the second name where the path named
// nothing: the first failure is the answer otherwise.
template <typename Attempt>
int on_either_name(const path_names& path, Attempt attempt) {
  const int error = attempt(static_cast<const path_char*>(path.path));
  if (error == 0 || path.second == nullptr || !platform::names_nothing(error)) return error;
  return attempt(path.second);
}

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

// Writes what `source` delivers to the file `path.path`, creating missing
// parent folders first. EIO when the source delivered a segment longer than
// its room. A folder that could not be made is reported by its own error.
int store_file(const path_names& path, segment_source& source);

// Deletes the file (never a folder).
int delete_file(const path_names& path) noexcept;

// Creates the directory named by the first `length` units of `path` and
// each missing level above it: 0 when it was created by this call or
// already stood there, else the error of the level that could not be made
// (ENOTDIR where a level stands as something else). The text is borrowed:
// units are overwritten with zero for a moment to name each level, and
// restored before return.
int make_dirs(path_char* path, std::size_t length) noexcept;

}  // namespace blobdepot
