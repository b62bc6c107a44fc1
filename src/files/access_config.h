// The text of blobdepot.conf, in Firebird's own syntax: `Name = Value`
// lines, `#` to the end of a line a comment, keywords in any case, blanks
// around names, values and list items trimmed. One setting:
//
//   FileAccess = None | Full | Restrict <folder>[;<folder>...]
//
// Only text here: no file is opened and no folder looked at, so both
// systems' rules are tested on either. A file that exists but does not
// parse fails closed (None), and says why.
#pragma once

#include <cstddef>

namespace blobdepot::access {

enum class access_mode : unsigned char { none, full, restrict };

// A piece of the parsed text: its start and length in bytes.
struct text_span {
  std::size_t at = 0;
  std::size_t length = 0;
};

enum class path_rules : unsigned char {
  posix,    // absolute: begins with '/'
  windows,  // absolute: a drive letter, a colon and a separator
};

struct parsed_config {
  access_mode mode = access_mode::none;
  // True when the whole text parsed; otherwise `mode` is none and `reason`
  // and `line` tell why.
  bool parsed = false;
  const char* reason = nullptr;  // static English text
  unsigned line = 0;             // 1-based; 0 for the file as a whole
  // The folders of Restrict, in their order, as spans of the text; `folders`
  // gives how many were written to the caller's array.
  std::size_t folders = 0;
};

// At most this many folders can a text of `size` bytes name: the array to
// pass to parse_config needs no more.
std::size_t folder_capacity(const char* text, std::size_t size) noexcept;

// Parses `text` (not zero-terminated, `size` bytes). `out_folders` has room
// for folder_capacity(text, size) spans.
parsed_config parse_config(const char* text, std::size_t size, path_rules rules,
                           text_span* out_folders) noexcept;

// The name of a mode as the file spells it: "None", "Full", "Restrict".
const char* mode_name(access_mode mode) noexcept;

}  // namespace blobdepot::access
