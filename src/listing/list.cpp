#include <cerrno>
#include <cstdint>

#include "listing/dir_reader.h"
#include "listing/listing.h"
#include "platform/utf.h"

namespace blobdepot {
namespace {

constexpr std::size_t line_units = 1000;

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

bool is_lack_of_resources(int error) noexcept {
  return error == ENOMEM || error == EMFILE || error == ENFILE;
}

// What a line shows of an entry's status: its size as a signed 32-bit
// number and its time in seconds; 0 and 0 when the status cannot be had or
// the size does not fit.
struct listed_numbers {
  std::int32_t size = 0;
  std::int64_t mtime = 0;
};

listed_numbers numbers_of(const dir_reader& reader) noexcept {
  platform::file_status status;
  if (platform::entry_status(reader.enumeration, reader.path, reader.current, status) != 0) return {};
  if (status.size > static_cast<std::uint64_t>(INT32_MAX)) return {};
  listed_numbers numbers;
  numbers.size = static_cast<std::int32_t>(status.size);
  // Windows has always shown -1 for a time before 1970.
  numbers.mtime = platform::backslash_separates && status.mtime < 0 ? -1 : status.mtime;
  return numbers;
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

outcome list_directory(const path_char* path, segment_sink& sink) {
  dir_reader reader{};
  const dir_reader_guard guard(reader);
  // A folder that cannot be opened lists nothing; a listing that could not
  // even start for lack of memory or descriptors is no listing at all.
  if (dir_open(reader, path) != 0 && is_lack_of_resources(reader.open_error)) return outcome::null;
  dir_entry entry;
  char line[max_line_bytes];
  while (reader.entry_ready) {
    if (dir_read(reader, entry) == 0 && !platform::is_dot_or_dotdot(entry.name)) {
      const listed_numbers numbers = numbers_of(reader);
      const std::size_t bytes = compose_line(entry.is_dir, numbers.size, numbers.mtime, entry.name, line);
      if (bytes != 0) sink.append(reinterpret_cast<const unsigned char*>(line), bytes);
    }
    // Lines so far must not pass for the whole directory.
    if (dir_next(reader) != 0) return outcome::null;
  }
  return outcome::done;
}

}  // namespace blobdepot
