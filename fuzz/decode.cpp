// Any descriptor: any type code, flags and declared length, with exactly the
// declared bytes placed where readable memory ends. The frames' decoding
// must never read past them, and the names must be what the text holds.
//
// Input: type code, two flag bytes, one control byte (bit 0: no address),
// then the value's bytes; the declared length is their count.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/decode.h"
#include "support/guarded.h"

namespace {

support::guarded_memory memory(65535);

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t n = size - 4 < 65535 ? size - 4 : 65535;
  blobdepot::PARAMDSC d{};
  d.dsc_dtype = data[0];
  d.dsc_flags = static_cast<std::uint16_t>(data[1] | data[2] << 8);
  d.dsc_scale = static_cast<std::int8_t>(data[3] >> 1);  // never read
  d.dsc_length = static_cast<std::uint16_t>(n);
  const unsigned char* value = memory.place(data + 4, n);
  d.dsc_address = (data[3] & 1) != 0 ? nullptr : const_cast<unsigned char*>(value);

  // What the text is, worked out here from the rules.
  bool absent = d.dsc_address == nullptr || (d.dsc_flags & blobdepot::DSC_null) != 0;
  const unsigned char* text = value;
  std::size_t length = n;
  switch (d.dsc_dtype) {
    case blobdepot::dtype_text:
    case blobdepot::dtype_cstring:
      break;
    case blobdepot::dtype_varying:
      if (n < 2) {
        absent = true;
        break;
      }
      text = value + 2;
      length = static_cast<std::size_t>(data[4] | data[5] << 8);
      if (length > n - 2) length = n - 2;
      break;
    default:
      absent = true;
  }
  std::size_t bytes = 0;
  while (!absent && bytes < length && text[bytes] != 0) ++bytes;

  for (const bool keep_second : {false, true}) {
    blobdepot::owned_names names;
    check(blobdepot::decode_argument(&d, keep_second, names) == 0);
    check(names.usable() == (!absent && bytes != 0));
    if (!names.usable()) continue;
    // The bytes up to the first zero are the name, unchanged; there is no
    // other spelling of it.
    check(names.length == bytes && std::memcmp(names.path.get(), text, bytes) == 0 && names.path[bytes] == 0);
    check(!names.second);
  }
  return 0;
}
