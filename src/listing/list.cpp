#include <cstdint>

#include "listing/listing.h"

namespace blobdepot {
namespace {

std::size_t put_decimal(std::int32_t value, char* out) noexcept {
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
  if (value < 0) out[at++] = '-';
  while (n > 0) out[at++] = digits[--n];
  return at;
}

// What a line shows of an entry's status: its size as a signed 32-bit
// number and its time in seconds; 0 and 0 when the status cannot be had or
// the size does not fit.
struct listed_numbers {
  std::int32_t size = 0;
  std::int64_t mtime = 0;
};

listed_numbers numbers_of(const entry_row& row) noexcept {
  if (!row.status_known || row.size > static_cast<std::uint64_t>(INT32_MAX)) return {};
  listed_numbers numbers;
  numbers.size = static_cast<std::int32_t>(row.size);
  // Windows has always shown -1 for a time before 1970.
  numbers.mtime = platform::backslash_separates && row.mtime < 0 ? -1 : row.mtime;
  return numbers;
}

}  // namespace

std::size_t compose_line(bool is_dir, std::int32_t size, std::int64_t mtime, const char* name,
                         std::size_t name_length, char (&out)[max_line_bytes]) noexcept {
  static_assert(1 + 3 * (1 + 11) + entry_name_bytes + 1 <= max_line_bytes);
  if (name_length > entry_name_bytes) return 0;
  std::size_t at = 0;
  out[at++] = is_dir ? 'd' : 'f';
  out[at++] = '\t';
  at += put_decimal(size, out + at);
  out[at++] = '\t';
  // The low 32 bits, read as signed: times past 2038 come out negative.
  at += put_decimal(static_cast<std::int32_t>(static_cast<std::uint32_t>(mtime)), out + at);
  out[at++] = '\t';
  for (std::size_t i = 0; i < name_length; ++i) {
    // A tab or line feed in a name would forge fields or lines.
    if (name[i] == '\t' || name[i] == '\n') return 0;
    out[at++] = name[i];
  }
  out[at++] = '\n';
  return at;
}

int list_folder(const platform::path_char* path, segment_sink& sink) {
  entry_cursor cursor;
  if (const int error = cursor.open(path)) return platform::lacks_resources(error) ? error : 0;
  entry_row row;
  char line[max_line_bytes];
  for (;;) {
    bool more = false;
    if (int error = cursor.next(row, more)) return error;
    if (!more) return 0;
    const listed_numbers numbers = numbers_of(row);
    const std::size_t bytes = compose_line(row.is_dir, numbers.size, numbers.mtime, row.name, row.name_length, line);
    if (bytes != 0) sink.append(reinterpret_cast<const unsigned char*>(line), bytes);
  }
}

}  // namespace blobdepot
