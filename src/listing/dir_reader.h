// A small iterator over one directory's entries, in fixed records that live
// in the caller's memory. Lengths count units of the platform's path text
// (bytes on POSIX, UTF-16 units on Windows).
#pragma once

#include "platform/platform.h"

namespace blobdepot {

using platform::path_char;

inline constexpr std::size_t dir_path_units = 260;
inline constexpr std::size_t dir_name_units = 256;

// A new reader is closed, so that dir_open never ends an enumeration it
// finds in uninitialised memory.
struct dir_reader {
  path_char path[dir_path_units] = {};  // as opened, trailing separators removed
  bool entry_ready = false;             // `current` holds an entry not yet passed
  platform::enumeration* enumeration = nullptr;
  platform::enum_entry current = {};
  // Why the last dir_open could not start, as the system said it (dir_open
  // itself reports ENOENT for every such cause).
  int open_error = 0;
};

struct dir_entry {
  path_char path[dir_path_units];  // reader path, '/', name
  path_char name[dir_name_units];
  bool is_dir;
};

// Each returns 0, or -1 with errno: EINVAL, ENAMETOOLONG, ENOENT or EIO.
int dir_open(dir_reader& reader, const path_char* path) noexcept;
int dir_read(const dir_reader& reader, dir_entry& entry) noexcept;
int dir_next(dir_reader& reader) noexcept;
// Ends the enumeration and clears the reader; harmless when closed.
void dir_close(dir_reader& reader) noexcept;

// Closes a reader when its scope ends.
class dir_reader_guard {
 public:
  explicit dir_reader_guard(dir_reader& reader) noexcept : reader_(reader) {}
  dir_reader_guard(const dir_reader_guard&) = delete;
  dir_reader_guard& operator=(const dir_reader_guard&) = delete;
  ~dir_reader_guard() { dir_close(reader_); }

 private:
  dir_reader& reader_;
};

}  // namespace blobdepot
