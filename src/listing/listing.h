// A directory's entries as lines of text in a result blob.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/segments.h"
#include "platform/platform.h"

namespace blobdepot {

// Appends one line per entry of the folder `path` to `sink`. A folder that
// cannot be opened lists nothing (done); NULL when the listing could not
// start for lack of memory or descriptors, or broke off.
outcome list_directory(const platform::path_char* path, segment_sink& sink);

// Room for the longest line in UTF-8 (a line has at most 282 units).
inline constexpr std::size_t max_line_bytes = 1024;

// Composes "kind TAB size TAB time TAB name LF" as UTF-8 into `out` and
// returns its length in bytes; 0 when the name cannot be written in this
// format (it holds a tab or a line feed). The name has at most 255 units.
std::size_t compose_line(bool is_dir, std::int32_t size, std::int64_t mtime,
                         const platform::path_char* name, char (&out)[max_line_bytes]) noexcept;

}  // namespace blobdepot
