#include "files/files.h"
#include "host/decode.h"

namespace blobdepot {

int file_remove(const PARAMDSC* path_arg) noexcept {
  {
    const decoded_path path = decode_path(path_arg);
    if (!path.usable()) return -1;
    if (platform::remove_file(path.get())) return 0;
  }
  const platform::heap_array<char> raw = decode_raw_path(path_arg);
  return raw && platform::remove_file_raw(raw.get()) ? 0 : -1;
}

}  // namespace blobdepot
