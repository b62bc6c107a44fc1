#include "host/decode.h"

#include <cstring>
#include <utility>

namespace blobdepot {
namespace {

// Where the argument's text lies and how many bytes it may have; false when
// the argument is absent (no descriptor, no address, NULL, not a text).
bool text_of(const PARAMDSC* d, const char*& text, std::size_t& count) noexcept {
  if (d == nullptr || d->dsc_address == nullptr || (d->dsc_flags & DSC_null) != 0) return false;
  switch (d->dsc_dtype) {
    case dtype_text:
    case dtype_cstring:
      text = reinterpret_cast<const char*>(d->dsc_address);
      count = d->dsc_length;
      return true;
    case dtype_varying: {
      // Too short to hold its length word: that word is not ours to read.
      if (d->dsc_length < 2) return false;
      std::uint16_t stored;
      std::memcpy(&stored, d->dsc_address, sizeof stored);
      text = reinterpret_cast<const char*>(d->dsc_address + 2);
      const std::size_t declared = d->dsc_length - 2u;
      count = stored < declared ? stored : declared;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

owned_names decode_argument(const PARAMDSC* argument, bool keep_raw, bool& no_memory) noexcept {
  no_memory = false;
  const char* text;
  std::size_t count;
  if (!text_of(argument, text, count)) return {};
  return decode_names(text, count, keep_raw, no_memory);
}

decoded_path decode_path(const PARAMDSC* argument) noexcept {
  decoded_path path;
  owned_names names = decode_argument(argument, false, path.no_memory);
  path.text = std::move(names.unicode);
  return path;
}

platform::heap_array<char> decode_raw_path(const PARAMDSC* argument) noexcept {
  const char* text;
  std::size_t count;
  if (!text_of(argument, text, count)) return {};
  platform::heap_array<char> bytes(count + 1);
  if (!bytes) return bytes;
  // Stops after the first zero byte: nothing past it is ever read.
  std::size_t n = 0;
  while (n < count && text[n] != '\0') {
    bytes[n] = text[n];
    ++n;
  }
  bytes[n] = '\0';
  return bytes;
}

}  // namespace blobdepot
