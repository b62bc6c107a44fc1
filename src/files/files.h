// Moving whole files between blobs and the file system. Host-neutral: a
// frame decodes its arguments, runs its prologue, and calls these.
#pragma once

#include <cstddef>

#include "files/segments.h"
#include "platform/platform.h"

namespace blobdepot {

using platform::path_char;

// A file's names as a caller gave them: the Unicode path, and the caller's
// own bytes as a second name in the system's narrow code page.
struct path_names {
  const path_char* unicode;
  // Null when there is no second name to try.
  const char* raw;
  // The raw name is tried after any failure of the Unicode path: it spells
  // the same name (trying it again can reach no other file), or the bytes
  // were not UTF-8 and the Unicode path cannot name the caller's file.
  // Otherwise it is tried only when the Unicode path named nothing that
  // exists, so that a file that refused is never stood in for by another.
  bool raw_after_any_failure;
};

// Whether the raw name is worth a try after the Unicode path failed with
// `error` (see raw_after_any_failure).
inline bool second_name_applies(const path_names& path, int error) noexcept {
  return error != 0 && path.raw != nullptr && (path.raw_after_any_failure || platform::names_nothing(error));
}

// Reads the file into `sink` in 4096-byte segments (the last one shorter).
// NULL when neither name opens a regular file, when a read fails, or when
// memory for the transfer buffer cannot be had.
outcome load_file(const path_names& path, segment_sink& sink);

// Writes what `source` delivers to the file at `path` (`length` units,
// zero-terminated), creating missing parent folders first. 0, or the error
// number of what failed. The text is borrowed and briefly cut to name each
// parent level.
int store_file(path_char* path, std::size_t length, segment_source& source);

// Deletes the file: true when a file was deleted.
bool delete_file(const path_names& path) noexcept;

// Creates the directory named by the first `length` units of `path` and
// each missing level above it. True when the directory was created by this
// call or already stood there. The text is borrowed: units are overwritten
// with zero for a moment to name each level, and restored before return.
bool make_dirs(path_char* path, std::size_t length) noexcept;

}  // namespace blobdepot
