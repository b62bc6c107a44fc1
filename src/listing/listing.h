// A directory's entries as lines of text in a result blob.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/segments.h"
#include "listing/entries.h"

namespace blobdepot {

// Appends one line per entry of the folder `path` to `sink`, every entry
// whatever the lengths of its name and the folder's path. A folder that
// cannot be opened lists nothing (0), unless that was for lack of memory or
// descriptors; an error also when the enumeration broke off: the lines so
// far are then no listing.
int list_folder(const platform::path_char* path, segment_sink& sink);

// Room for the longest line in UTF-8: a name of at most 255 units of the
// system's text, each at most three bytes, and the fields before it.
inline constexpr std::size_t max_line_bytes = 1024;

// Composes "kind TAB size TAB time TAB name LF" into `out`, the name as it
// is (UTF-8, at most entry_name_bytes), and returns the line's length in
// bytes; 0 when the name cannot be written in this format (it holds a tab
// or a line feed).
std::size_t compose_line(bool is_dir, std::int32_t size, std::int64_t mtime, const char* name,
                         std::size_t name_length, char (&out)[max_line_bytes]) noexcept;

}  // namespace blobdepot
