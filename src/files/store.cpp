#include <cerrno>

#include "files/files.h"
#include "platform/owned.h"

namespace blobdepot {
namespace {

// Segments are gathered into one buffer of at least this size, written out
// whenever the next segment might not fit: one system call per 256 KiB.
constexpr std::size_t write_bytes = 256 * 1024;

}  // namespace

int store_file(path_char* path, std::size_t length, segment_source& source) {
  // The buffer comes first: running out of memory must leave the file
  // system as it was, not an existing file emptied.
  const std::size_t room = source.room();
  const std::size_t capacity = room > write_bytes ? room : write_bytes;
  const platform::aligned_buffer buffer(capacity);
  if (!buffer) return ENOMEM;

  // The parent is everything before the last separator of either kind.
  for (std::size_t i = length; i-- > 0;) {
    if (platform::is_separator(path[i])) {
      make_dirs(path, i);  // the open below tells whether it sufficed
      break;
    }
  }

  platform::unique_file file;
  if (int error = platform::file_open(path, platform::open_mode::write, file.out())) return error;
  std::size_t filled = 0;
  for (;;) {
    if (capacity - filled < room) {
      if (int error = platform::file_write(file.get(), buffer.get(), filled)) return error;
      filled = 0;
    }
    std::size_t got = 0;
    const segment_source::pull pulled = source.next(buffer.get() + filled, got);
    if (pulled == segment_source::pull::end) break;
    // Bytes that never arrived must not be written.
    if (pulled == segment_source::pull::fault) return EIO;
    filled += got;
  }
  if (filled != 0) {
    if (int error = platform::file_write(file.get(), buffer.get(), filled)) return error;
  }
  return file.close();
}

}  // namespace blobdepot
