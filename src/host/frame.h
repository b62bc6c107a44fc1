// The legacy external-function frame: the four file functions as the
// server calls them, with their records. exports.cpp exposes them under
// C linkage; tests call them directly.
#pragma once

#include "host/records.h"

namespace blobdepot {

// The three that call the server back may throw: an exception the server
// raises in its callback goes back to it, closing our files on the way.
// The library itself never throws.
int file_store(const BLOBCALLBACK* input, const PARAMDSC* path);
void file_load(const PARAMDSC* path, BLOBCALLBACK* result);
int file_remove(const PARAMDSC* path) noexcept;
void file_list(const PARAMDSC* path, BLOBCALLBACK* result);

}  // namespace blobdepot
