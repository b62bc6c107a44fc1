// Turning a text argument into a path.
#pragma once

#include "files/names.h"
#include "host/records.h"
#include "platform/owned.h"
#include "platform/platform.h"

namespace blobdepot {

using platform::path_char;

// The Unicode path of a text argument: absent, empty, or a path, in the
// platform's path text (UTF-16 on Windows, well-formed UTF-8 elsewhere).
struct decoded_path {
  platform::heap_array<path_char> text;  // null when absent
  bool no_memory = false;                // absent because the heap ran out

  bool usable() const noexcept { return text && text[0] != 0; }
  const path_char* get() const noexcept { return text.get(); }
};

decoded_path decode_path(const PARAMDSC* argument) noexcept;

// The argument's bytes unchanged and zero-terminated; null when memory
// cannot be had or the argument is not a usable text.
platform::heap_array<char> decode_raw_path(const PARAMDSC* argument) noexcept;

// Both names at once, for the functions that may try the second; the raw
// bytes are kept only when `keep_raw`. Unusable when the argument is absent
// or empty, or (with `no_memory` set) when the heap ran out.
owned_names decode_argument(const PARAMDSC* argument, bool keep_raw, bool& no_memory) noexcept;

}  // namespace blobdepot
