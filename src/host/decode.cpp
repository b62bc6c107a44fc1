#include "host/decode.h"

#include <cerrno>
#include <cstring>

#include "host/utf.h"

namespace blobdepot {
namespace {

enum class extract_result { absent, text, no_memory };

// Copies the argument's text into a new zero-terminated byte string.
extract_result extract_text(const PARAMDSC* d, platform::heap_array<char>& out) noexcept {
  if (d == nullptr || d->dsc_address == nullptr || (d->dsc_flags & DSC_null) != 0) {
    return extract_result::absent;
  }
  const unsigned char* text;
  long n;
  switch (d->dsc_dtype) {
    case dtype_text:
    case dtype_cstring:
      text = d->dsc_address;
      n = d->dsc_length;
      break;
    case dtype_varying: {
      // Too short to hold its length word: that word is not ours to read.
      if (d->dsc_length < 2) return extract_result::absent;
      std::uint16_t stored;
      std::memcpy(&stored, d->dsc_address, sizeof stored);
      text = d->dsc_address + 2;
      const long declared = static_cast<long>(d->dsc_length) - 2;
      n = stored < declared ? stored : declared;
      break;
    }
    default:
      return extract_result::absent;
  }
  if (n < 0) return extract_result::absent;
  platform::heap_array<char> bytes(static_cast<std::size_t>(n) + 1);
  if (!bytes) return extract_result::no_memory;
  // Stops after the first zero byte: nothing past it is ever read.
  for (long i = 0; i < n; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(text[i]);
    if (text[i] == 0) break;
  }
  bytes[static_cast<std::size_t>(n)] = '\0';
  out = static_cast<platform::heap_array<char>&&>(bytes);
  return extract_result::text;
}

}  // namespace

decoded_path decode_path(const PARAMDSC* argument) noexcept {
  decoded_path path;
  platform::heap_array<char> bytes;
  switch (extract_text(argument, bytes)) {
    case extract_result::absent:
      return path;
    case extract_result::no_memory:
      path.no_memory = true;
      return path;
    case extract_result::text:
      break;
  }
  // Two passes of one conversion: count with the terminator, then fill.
  const std::size_t count = std::strlen(bytes.get()) + 1;
  const std::size_t units = transcode<path_char>(bytes.get(), count, static_cast<path_char*>(nullptr));
  platform::heap_array<path_char> text(units);
  if (!text) {
    path.no_memory = true;
    return path;
  }
  transcode(bytes.get(), count, text.get());
  path.text = static_cast<platform::heap_array<path_char>&&>(text);
  return path;
}

platform::heap_array<char> decode_raw_path(const PARAMDSC* argument) noexcept {
  platform::heap_array<char> bytes;
  extract_text(argument, bytes);
  return bytes;
}

}  // namespace blobdepot
