// A path argument's bytes turned into the names the operations take.
// Shared by every host frame.
#pragma once

#include <cstddef>

#include "files/files.h"
#include "platform/owned.h"

namespace blobdepot {

struct owned_names {
  platform::heap_array<path_char> path;
  platform::heap_array<path_char> second;  // null when there is none
  std::size_t length = 0;                  // units of `path` before its zero

  bool usable() const noexcept { return path && length != 0; }
  path_names view() const noexcept { return {path.get(), length, second.get()}; }
};

// The names of `bytes` (taken up to their first zero byte, if any; `count`
// at most). Where names are bytes (POSIX), the bytes themselves. Where they
// are UTF-16 (Windows): UTF-8 decoded, or, when the bytes are not UTF-8,
// their reading in the system's code page only, so that no name made up of
// U+FFFD ever stands for the caller's; with `keep_second`, the code-page
// reading of UTF-8 that is not ASCII is kept as the second name. 0 (the
// names unusable when the text was empty), ENOMEM, or EILSEQ when the code
// page cannot read the bytes.
int decode_names(const char* bytes, std::size_t count, bool keep_second, owned_names& names) noexcept;

}  // namespace blobdepot
