#include "host/decode.h"

#include <cstring>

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

int decode_argument(const PARAMDSC* argument, bool keep_second, owned_names& names) noexcept {
  names = owned_names{};
  const char* text;
  std::size_t count;
  if (!text_of(argument, text, count)) return 0;
  return decode_names(text, count, keep_second, names);
}

}  // namespace blobdepot
