// The operations' steps beneath a root, built on the platform's opens
// beneath a held folder: the folder chain of a store made one level at a
// time relative to its parent opened beneath the root, and a removal
// relative to the parent. Same failure rule as the platform: 0 or an
// error number; a path that would lead out is EPERM with nothing made.
#pragma once

#include <cstddef>

#include "platform/confine.h"

namespace blobdepot::access {

using platform::path_char;

// Makes each missing level of the folder `rest`[0, length) beneath `root`,
// as make_dirs does by name: the error of the level that could not be
// made, 0 when the whole chain stands. `rest` is borrowed writable and
// given back unchanged. A `..` that climbs above the root is refused
// before anything is made.
int make_chain_beneath(platform::folder* root, path_char* rest, std::size_t length) noexcept;

// Removes the file `rest` names beneath `root`: a link itself, never its
// target; never a folder.
int remove_beneath(platform::folder* root, const path_char* rest) noexcept;

// True when the levels of `rest`[0, length), read as text, climb above
// where they start (more `..` than levels before them).
bool climbs_out(const path_char* rest, std::size_t length) noexcept;

}  // namespace blobdepot::access
