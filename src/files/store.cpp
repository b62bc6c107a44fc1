#include <cerrno>

#include "files/files.h"
#include "host/decode.h"
#include "platform/owned.h"

namespace blobdepot {

int file_store(const BLOBCALLBACK* input, const PARAMDSC* path_arg) {
  decoded_path path = decode_path(path_arg);
  if (path.no_memory) return ENOMEM;
  if (!path.usable()) return -1;
  if (input == nullptr || input->blob_handle == nullptr) return -1;

  // The buffer comes first: running out of memory must leave the file
  // system as it was, not an existing file truncated.
  const std::uint16_t size = static_cast<std::uint16_t>(input->blob_max_segment & 0xFFFF);
  const platform::heap_array<unsigned char> buffer(size);
  if (!buffer) return ENOMEM;

  path_char* text = path.text.get();
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  // The parent is everything before the last separator of either kind.
  for (std::size_t i = length; i-- > 0;) {
    if (platform::is_separator(text[i])) {
      make_dirs(text, i);  // the open below tells whether it sufficed
      break;
    }
  }

  platform::unique_file file(platform::file_open(text, platform::open_mode::write));
  if (!file) return errno;
  path = decoded_path{};
  for (;;) {
    std::uint16_t got = 0;
    if (input->blob_get_segment(input->blob_handle, buffer.get(), size, &got) == 0) break;
    // The server sends an empty blob as one empty segment: nothing to write.
    if (got == 0) continue;
    // A length past the buffer would make us write bytes we never received.
    if (got > size) return EIO;
    if (!platform::file_write(file.get(), buffer.get(), got)) return errno;
  }
  // The last buffered bytes reach the file only now; losing them is a failure.
  return file.close();
}

}  // namespace blobdepot
