#include "files/files.h"
#include "host/decode.h"
#include "platform/owned.h"

namespace blobdepot {

namespace {
constexpr std::size_t block_size = 4096;
}

void file_load(const PARAMDSC* path_arg, BLOBCALLBACK* result) {
  platform::unique_file file(nullptr);
  {
    decoded_path path = decode_path(path_arg);
    if (!path.usable()) {
      if (result != nullptr) result->blob_handle = nullptr;
      return;
    }
    if (result == nullptr || result->blob_handle == nullptr) return;
    file = platform::unique_file(platform::file_open(path.get(), platform::open_mode::read));
  }
  if (!file) {
    // Whatever stopped the Unicode path, the argument's own bytes may still
    // name the file (a name in another encoding).
    const platform::heap_array<char> raw = decode_raw_path(path_arg);
    if (raw) file = platform::unique_file(platform::file_open_raw(raw.get(), platform::open_mode::read));
  }
  if (!file) {
    result->blob_handle = nullptr;
    return;
  }
  const platform::heap_array<unsigned char> buffer(block_size);
  if (!buffer) {
    result->blob_handle = nullptr;
    return;
  }
  for (;;) {
    const std::ptrdiff_t got = platform::file_read(file.get(), buffer.get(), block_size);
    if (got < 0) {
      // A blob cut short must never pass for the whole file.
      result->blob_handle = nullptr;
      return;
    }
    if (got == 0) return;
    result->blob_put_segment(result->blob_handle, buffer.get(), static_cast<std::uint16_t>(got));
  }
}

}  // namespace blobdepot
