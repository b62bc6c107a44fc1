// Moving whole files between blobs and the file system.
#pragma once

#include <cstddef>

#include "host/records.h"
#include "platform/platform.h"

namespace blobdepot {

// The three that call the server back are not noexcept: an exception the
// server raises in its callback goes back to it, closing our files on the
// way. The library itself never throws.

// Reads the file named by `path` into the result blob; NULL result when it
// cannot be opened or read.
void file_load(const PARAMDSC* path, BLOBCALLBACK* result);

// Writes the blob to the file named by `path`, creating missing parent
// directories. 0, -1 for an unusable argument, or an error number.
int file_store(const BLOBCALLBACK* input, const PARAMDSC* path);

// Deletes the file named by `path`: 0, or -1 when nothing was deleted.
int file_remove(const PARAMDSC* path) noexcept;

// Creates the directory named by the first `length` units of `path` and
// each missing level above it. True when the directory was created by this
// call or already stood there. The text is borrowed: units are overwritten
// with zero for a moment to name each level, and restored before return.
bool make_dirs(platform::path_char* path, std::size_t length) noexcept;

}  // namespace blobdepot
