// The text of blobdepot.conf, in Firebird's own syntax: `Name = Value`
// lines, `#` to the end of a line a comment, keywords in any case, blanks
// around names, values and list items trimmed, and named blocks as
// plugins.conf writes them. Two settings, at the top level and in a
// section for one database:
//
//   FileAccess = None | Full | Restrict <folder>[;<folder>...]
//   FileReadAccess = None | Restrict <folder>[;<folder>...]
//   Database = <database file> {
//       FileAccess = ...
//       FileReadAccess = ...
//   }
//
// Only text here: no file is opened and no folder looked at, so both
// systems' rules are tested on either. A file that exists but does not
// parse fails closed (None), and says why.
#pragma once

#include <cstddef>

namespace blobdepot::access {

enum class access_mode : unsigned char { none, full, restrict };

// What a folder of the file allows beneath it.
enum class folder_use : unsigned char { read_write, read_only };

// A piece of the parsed text: its start and length in bytes.
struct text_span {
  std::size_t at = 0;
  std::size_t length = 0;
};

enum class path_rules : unsigned char {
  posix,    // absolute: begins with '/'
  windows,  // absolute: a drive letter, a colon and a separator
};

// The top level (scope 0) or one Database section.
struct parsed_scope {
  text_span database;  // the section's database as written; empty at the top level
  access_mode mode = access_mode::none;  // FileAccess; None where it is not set
  unsigned line = 0;                     // the Database line
};

// A folder of FileAccess (read-write) or FileReadAccess (read-only), in the
// order written. A folder named by both settings of one scope is listed
// once, read-write.
struct parsed_folder {
  text_span text;
  folder_use use = folder_use::read_write;
  std::size_t scope = 0;
};

struct parsed_config {
  // The top level's FileAccess.
  access_mode mode = access_mode::none;
  // True when the whole text parsed; otherwise `mode` is none and `reason`
  // and `line` tell why.
  bool parsed = false;
  const char* reason = nullptr;  // static English text
  unsigned line = 0;             // 1-based; 0 for the file as a whole
  std::size_t folders = 0;       // written to the caller's folders
  std::size_t scopes = 0;        // written to the caller's scopes: 1 and a section each
};

// At most this many folders and scopes can a text of `size` bytes hold: the
// arrays to pass to parse_config need no more.
struct config_room {
  std::size_t folders;
  std::size_t scopes;
};
config_room config_capacity(const char* text, std::size_t size) noexcept;

// Parses `text` (not zero-terminated, `size` bytes) into arrays with the
// room config_capacity gives.
parsed_config parse_config(const char* text, std::size_t size, path_rules rules, parsed_folder* out_folders,
                           parsed_scope* out_scopes) noexcept;

// The name of a mode as the file spells it: "None", "Full", "Restrict".
const char* mode_name(access_mode mode) noexcept;

}  // namespace blobdepot::access
