/*
 * Opens a directory by path, then yields its entries one at a time. dir_open starts the platform
 * enumeration with the first entry ready, dir_read copies that entry out without moving on, and
 * dir_next advances. A caller reads while entry_ready holds, calling dir_next after each read. Any
 * failure other than reaching the end closes the reader, so a later read reports ENOENT.
 */
#include "listing/dir_reader.h"

#include <cerrno>

namespace blobdepot {

int dir_open(dir_reader& reader, const path_char* path) noexcept {
  if (path == nullptr || path[0] == 0) {
    errno = EINVAL;
    return -1;
  }
  std::size_t length = platform::text_length(path);
  // Refuses lengths from 258 units up, so the path plus its terminator always fits in the 260-unit
  // buffer.
  if (length + 2 >= dir_path_units) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // A reader still enumerating is ended rather than leaked.
  dir_close(reader);
  for (std::size_t i = 0; i < length; ++i) reader.path[i] = path[i];
  // Never down to a bare drive "C:", which is that drive's current folder.
  const std::size_t keep = platform::backslash_separates && length >= 3 && path[1] == path_char(':') ? 3 : 1;
  while (length > keep && platform::is_separator(reader.path[length - 1])) --length;
  reader.path[length] = 0;
  const int error = platform::enum_start(reader.path, reader.enumeration, reader.current);
  if (error != 0) {
    dir_close(reader);
    // Set after the close, which clears the path but leaves this number.
    reader.open_error = error;
    errno = ENOENT;
    return -1;
  }
  reader.open_error = 0;
  reader.entry_ready = true;
  return 0;
}

int dir_read(const dir_reader& reader, dir_entry& entry) noexcept {
  if (reader.enumeration == nullptr) {
    errno = ENOENT;
    return -1;
  }
  const std::size_t n = platform::text_length(reader.current.name);
  const std::size_t p = platform::text_length(reader.path);
  if (p + n + 3 >= dir_path_units || n >= dir_name_units) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < p; ++i) entry.path[at++] = reader.path[i];
  if (!(p == 1 && reader.path[0] == path_char('/'))) entry.path[at++] = path_char('/');
  for (std::size_t i = 0; i < n; ++i) {
    entry.path[at++] = reader.current.name[i];
    entry.name[i] = reader.current.name[i];
  }
  entry.path[at] = 0;
  entry.name[n] = 0;
  entry.is_dir = reader.current.is_dir;
  return 0;
}

int dir_next(dir_reader& reader) noexcept {
  if (!reader.entry_ready) {
    errno = ENOENT;
    return -1;
  }
  bool more = false;
  const int error = platform::enum_advance(reader.enumeration, reader.current, more);
  if (error == 0 && more) return 0;
  reader.entry_ready = false;
  // Reaching the end is no error: 0 with entry_ready false tells the caller to stop.
  if (error == 0) return 0;
  dir_close(reader);
  errno = EIO;
  return -1;
}

void dir_close(dir_reader& reader) noexcept {
  for (path_char& unit : reader.path) unit = 0;
  reader.entry_ready = false;
  platform::enum_stop(reader.enumeration);
  reader.enumeration = nullptr;
}

}  // namespace blobdepot
