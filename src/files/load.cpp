#include "files/files.h"
#include "platform/owned.h"

namespace blobdepot {
namespace {

// Callers receive the file in segments of this size, the last one shorter.
constexpr std::size_t segment_bytes = 4096;
// The file is read in blocks of this size straight into one buffer, and the
// segments are slices of it: each byte is copied once on its way. 1 MiB, the
// store's block too: 256 KiB took 1.11-1.14 times a raw 1 MiB read loop.
constexpr std::size_t read_bytes = 256 * segment_bytes;

int open_either(const path_names& path, platform::open_mode mode, platform::unique_file& file) noexcept {
  int error = platform::file_open(path.unicode, mode, file.out());
  // The caller's own bytes are a second name, tried only where the first
  // named nothing: an existing file that refused must not be replaced by
  // another one that happens to carry the raw spelling.
  if (second_name_applies(path, error)) error = platform::file_open_raw(path.raw, mode, file.out());
  return error;
}

}  // namespace

outcome load_file(const path_names& path, segment_sink& sink) {
  platform::unique_file file;
  if (open_either(path, platform::open_mode::read, file) != 0) return outcome::null;
  const platform::aligned_buffer buffer(read_bytes);
  if (!buffer) return outcome::null;
  for (;;) {
    std::size_t got = 0;
    // A blob cut short must never pass for the whole file.
    if (platform::file_read(file.get(), buffer.get(), read_bytes, got) != 0) return outcome::null;
    for (std::size_t at = 0; at < got; at += segment_bytes) {
      sink.append(buffer.get() + at, got - at < segment_bytes ? got - at : segment_bytes);
    }
    if (got < read_bytes) return outcome::done;
  }
}

}  // namespace blobdepot
