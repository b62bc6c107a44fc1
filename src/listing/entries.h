// A folder's entries as rows, one at a time, and one path's status as a
// row: what a host turns into a table. Host-neutral; memory stays the same
// whatever the size of the folder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/files.h"
#include "platform/platform.h"

namespace blobdepot {

// Kinds beyond platform::file_kind: what an entry is when its status
// cannot be read.
inline constexpr char kind_dangling = 'l';  // a link that leads nowhere, or an entry gone meanwhile
inline constexpr char kind_unknown = '?';   // the status was refused (no access)

// Room for a name in UTF-8: each unit of the system's text becomes at most
// three bytes.
inline constexpr std::size_t entry_name_bytes = platform::entry_name_units * 3;

struct entry_row {
  char name[entry_name_bytes];  // UTF-8, not terminated
  std::size_t name_length;      // bytes
  char kind;                    // a platform::file_kind letter, kind_dangling or kind_unknown
  bool status_known;            // false: size and time are unknown
  std::uint64_t size;
  std::int64_t mtime;           // seconds since 1970-01-01 00:00:00 UTC
  std::uint32_t mtime_ns;
};

class entry_cursor {
 public:
  enum class step { row, end, broken };

  entry_cursor() noexcept = default;
  entry_cursor(const entry_cursor&) = delete;
  entry_cursor& operator=(const entry_cursor&) = delete;
  ~entry_cursor() { close(); }

  // Starts listing the folder `path`, which must outlive the cursor. 0, or
  // why it could not be opened (a missing folder, a file, no access, and
  // also ENOENT for a folder with no entries at all).
  int open(const platform::path_char* path) noexcept;
  // The next entry, "." and ".." left out; `end` after the last one;
  // `broken` when the enumeration broke off (why in `error()`), after which
  // the cursor is closed: rows already given must not pass for the whole.
  step next(entry_row& row) noexcept;
  int error() const noexcept { return error_; }
  void close() noexcept;

 private:
  const platform::path_char* folder_ = nullptr;
  platform::enumeration* enumeration_ = nullptr;
  platform::enum_entry current_{};
  bool ready_ = false;  // current_ holds an entry not yet given
  bool broken_ = false;
  int error_ = 0;
};

// The status of the path itself, links followed, as a row named by the
// path's last component. False when the path names nothing or its status
// cannot be read; `error` says why.
bool path_entry(const path_names& path, entry_row& row, int& error) noexcept;

}  // namespace blobdepot
