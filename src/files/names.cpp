#include "files/names.h"

#include <cerrno>

#include "platform/utf.h"

namespace blobdepot {
namespace {

// The bytes read in the system's code page.
int narrowed(const char* bytes, std::size_t n, platform::heap_array<path_char>& out, std::size_t& length) noexcept {
  const std::size_t units = platform::narrow_path(bytes, n, nullptr);
  if (units == 0) return EILSEQ;
  platform::heap_array<path_char> text(units);
  if (!text) return ENOMEM;
  if (platform::narrow_path(bytes, n, text.get()) != units) return EILSEQ;
  out = std::move(text);
  length = units - 1;
  return 0;
}

bool is_ascii(const char* bytes, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  }
  return true;
}

}  // namespace

int decode_names(const char* bytes, std::size_t count, bool keep_second, owned_names& names) noexcept {
  names = owned_names{};
  std::size_t n = 0;
  while (n < count && bytes[n] != '\0') ++n;
  if (n == 0) return 0;
  if (sizeof(path_char) == 1 || !is_valid_utf8(bytes, n)) return narrowed(bytes, n, names.path, names.length);
  // Two passes of one conversion: count with the terminator, then fill.
  const std::size_t units = transcode<path_char>(bytes, n, static_cast<path_char*>(nullptr)) + 1;
  platform::heap_array<path_char> path(units);
  if (!path) return ENOMEM;
  transcode(bytes, n, path.get());
  path[units - 1] = 0;
  names.path = std::move(path);
  names.length = units - 1;
  // ASCII reads the same in every code page: there is no second name.
  if (keep_second && !is_ascii(bytes, n)) {
    std::size_t second_length = 0;
    const int error = narrowed(bytes, n, names.second, second_length);
    if (error == ENOMEM) return error;
  }
  return 0;
}

}  // namespace blobdepot
