#include <cstdint>

#include "host/decode.h"
#include "host/utf.h"
#include "listing/dir_reader.h"
#include "listing/listing.h"

namespace blobdepot {
namespace {

constexpr std::size_t line_units = 1000;

bool is_dot_or_dotdot(const path_char* name) noexcept {
  return name[0] == path_char('.') &&
         (name[1] == 0 || (name[1] == path_char('.') && name[2] == 0));
}

std::size_t put_decimal(std::int32_t value, path_char* out) noexcept {
  char digits[12];
  std::size_t n = 0;
  // Works on the magnitude as unsigned so that INT32_MIN needs no care.
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                      : static_cast<std::uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::size_t at = 0;
  if (value < 0) out[at++] = path_char('-');
  while (n > 0) out[at++] = path_char(digits[--n]);
  return at;
}

}  // namespace

std::size_t compose_line(bool is_dir, std::int32_t size, std::int64_t mtime,
                         const path_char* name, char (&out)[max_line_bytes]) noexcept {
  path_char line[line_units];
  std::size_t at = 0;
  line[at++] = path_char(is_dir ? 'd' : 'f');
  line[at++] = path_char('\t');
  at += put_decimal(size, line + at);
  line[at++] = path_char('\t');
  // The low 32 bits, read as signed: times past 2038 come out negative.
  at += put_decimal(static_cast<std::int32_t>(static_cast<std::uint32_t>(mtime)), line + at);
  line[at++] = path_char('\t');
  for (std::size_t i = 0; name[i] != 0 && i < 255; ++i) {
    // A tab or line feed in a name would forge fields or lines.
    if (name[i] == path_char('\t') || name[i] == path_char('\n')) return 0;
    line[at++] = name[i];
  }
  line[at++] = path_char('\n');
  static_assert(282 * max_growth <= max_line_bytes);
  return transcode(line, at, out);
}

void file_list(const PARAMDSC* path_arg, BLOBCALLBACK* result) {
  const decoded_path path = decode_path(path_arg);
  if (!path.usable()) {
    if (result != nullptr) result->blob_handle = nullptr;
    return;
  }
  if (result == nullptr || result->blob_handle == nullptr) return;

  dir_reader reader{};
  const dir_reader_guard guard(reader);
  dir_open(reader, path.get());  // a directory that cannot be opened lists nothing
  dir_entry entry;
  char line[max_line_bytes];
  while (reader.entry_ready) {
    if (dir_read(reader, entry) == 0 && !is_dot_or_dotdot(entry.name)) {
      platform::file_status status{};
      if (!platform::query_status(entry.path, status)) status = platform::file_status{};
      const std::size_t bytes = compose_line(entry.is_dir, status.size, status.mtime, entry.name, line);
      if (bytes != 0) {
        result->blob_put_segment(result->blob_handle, reinterpret_cast<const unsigned char*>(line),
                                 static_cast<std::uint16_t>(bytes));
      }
    }
    if (dir_next(reader) != 0) {
      // Lines so far must not pass for the whole directory.
      result->blob_handle = nullptr;
      return;
    }
  }
}

}  // namespace blobdepot
