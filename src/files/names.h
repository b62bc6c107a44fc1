// A path argument's bytes turned into the names the operations take: the
// Unicode path (decoded as UTF-8, malformed sequences as U+FFFD) and the
// bytes themselves as a second, raw name. Shared by every host frame.
#pragma once

#include <cstddef>

#include "files/files.h"
#include "platform/owned.h"

namespace blobdepot {

struct owned_names {
  platform::heap_array<path_char> unicode;  // null when memory ran out
  platform::heap_array<char> raw;           // the bytes, zero-terminated
  std::size_t length = 0;                   // units of `unicode` before its zero
  bool raw_after_any_failure = false;       // see path_names

  bool usable() const noexcept { return unicode && length != 0; }
  path_names view() const noexcept { return {unicode.get(), raw.get(), raw_after_any_failure}; }
};

// Decodes `bytes` (taken up to their first zero byte, if any; `count` at
// most) with the two passes of one conversion. `no_memory` is set when the
// heap ran out, leaving the result unusable. `keep_raw` keeps the bytes as
// the second name; otherwise they are released at once.
owned_names decode_names(const char* bytes, std::size_t count, bool keep_raw, bool& no_memory) noexcept;

}  // namespace blobdepot
