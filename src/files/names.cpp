#include "files/names.h"

#include "platform/utf.h"

namespace blobdepot {

owned_names decode_names(const char* bytes, std::size_t count, bool keep_raw, bool& no_memory) noexcept {
  no_memory = false;
  owned_names names;
  std::size_t n = 0;
  while (n < count && bytes[n] != '\0') ++n;
  platform::heap_array<char> raw(n + 1);
  if (!raw) {
    no_memory = true;
    return names;
  }
  for (std::size_t i = 0; i < n; ++i) raw[i] = bytes[i];
  raw[n] = '\0';
  // Two passes of one conversion: count with the terminator, then fill.
  const std::size_t units = transcode<path_char>(raw.get(), n + 1, static_cast<path_char*>(nullptr));
  platform::heap_array<path_char> unicode(units);
  if (!unicode) {
    no_memory = true;
    return names;
  }
  transcode(raw.get(), n + 1, unicode.get());
  names.unicode = std::move(unicode);
  names.length = units - 1;
  // Where paths are bytes, valid UTF-8 is the same name in both forms;
  // where they are UTF-16, only ASCII reads the same in the code page.
  const bool valid = is_valid_utf8(raw.get(), n);
  bool same = valid;
  if constexpr (sizeof(path_char) != 1) {
    for (std::size_t i = 0; i < n && same; ++i) same = static_cast<unsigned char>(raw[i]) < 0x80;
  }
  names.raw_after_any_failure = same || !valid;
  if (keep_raw) names.raw = std::move(raw);
  return names;
}

}  // namespace blobdepot
