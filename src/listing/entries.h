// A folder's entries as rows, one at a time, and one path's status as a
// row: what the frames turn into lines or a table. Host-neutral; memory
// stays the same whatever the size of the folder. Each call returns 0 or an
// error number.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/access_policy.h"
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
  char name[entry_name_bytes];  // UTF-8, invalid sequences as U+FFFD; not terminated
  std::size_t name_length;      // bytes
  char kind;                    // a platform::file_kind letter, kind_dangling or kind_unknown
  bool is_dir;                  // a folder or a link to one, as the enumeration says
  bool status_known;            // false: size and time are unknown
  std::uint64_t size;
  std::int64_t mtime;           // seconds since 1970-01-01 00:00:00 UTC
  std::uint32_t mtime_ns;
};

class entry_cursor {
 public:
  entry_cursor() noexcept = default;
  entry_cursor(const entry_cursor&) = delete;
  entry_cursor& operator=(const entry_cursor&) = delete;
  ~entry_cursor() { close(); }

  // Starts listing the folder `path` (as the caller spelled it), which must
  // outlive the cursor: why it could not be opened (a missing folder, a
  // file, no access, no descriptor or memory left; ENOENT also for a folder
  // with no entries at all; EPERM outside the folders blobdepot.conf
  // allows).
  int open(const path_char* path) noexcept;
  // The next entry into `row`, "." and ".." left out, and a replacement's
  // temporary file (files.h: removed once no call can still write it); `more` false after
  // the last one. An error when the enumeration broke off, after which the
  // cursor is closed and gives that error again: rows already given must
  // not pass for the whole.
  int next(entry_row& row, bool& more) noexcept;
  void close() noexcept;

 private:
  // The policy the listing started under, which holds its root open.
  access::policy_ref policy_;
  platform::enumeration* enumeration_ = nullptr;
  const path_char* path_ = nullptr;
  platform::enum_entry current_{};
  bool ready_ = false;  // current_ holds an entry not yet given
  int broken_ = 0;      // why the enumeration broke off, given again
};

// The status of the path itself, links followed, as a row named by the
// path's last component.
int path_entry(const path_names& path, entry_row& row) noexcept;

}  // namespace blobdepot
