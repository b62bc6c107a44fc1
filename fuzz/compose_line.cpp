// A listing line composed from any name bytes and any numbers: either the
// name is refused (it holds a tab or a line feed), or the line is valid
// UTF-8 with its four fields, three tabs and one closing line feed, and the
// name field is the name repaired as the reference repairs it.
//
// Input: one kind byte, 4 size bytes, 8 time bytes, then the name's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "listing/listing.h"
#include "support/guarded.h"
#include "support/utf8.h"

namespace {

support::guarded_memory memory(4096);

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 13) return 0;
  const bool is_dir = (data[0] & 1) != 0;
  std::int32_t file_size;
  std::int64_t mtime;
  std::memcpy(&file_size, data + 1, 4);
  std::memcpy(&mtime, data + 5, 8);
  // A name as the listing's cursor gives it: the system's bytes, at most
  // 259, made valid UTF-8.
  const std::size_t given = size - 13 < 259 ? size - 13 : 259;
  unsigned char repaired[blobdepot::entry_name_bytes];
  const std::size_t name_length = support::repair_utf8(data + 13, given, repaired);
  const char* name = reinterpret_cast<const char*>(memory.place(repaired, name_length));

  char out[blobdepot::max_line_bytes];
  const std::size_t n = blobdepot::compose_line(is_dir, file_size, mtime, name, name_length, out);

  const bool refused =
      std::memchr(name, '\t', name_length) != nullptr || std::memchr(name, '\n', name_length) != nullptr;
  if (refused) {
    check(n == 0);
    return 0;
  }
  check(n > 0 && n <= sizeof out);
  const auto* line = reinterpret_cast<const unsigned char*>(out);
  check(support::valid_utf8(line, n));
  check(out[n - 1] == '\n' && std::memchr(out, '\n', n - 1) == nullptr);
  std::size_t tabs = 0;
  for (std::size_t i = 0; i < n; ++i) tabs += out[i] == '\t';
  check(tabs == 3);

  const std::string expected =
      std::string(is_dir ? "d" : "f") + "\t" + std::to_string(file_size) + "\t" +
      std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(mtime))) + "\t" +
      std::string(name, name_length) + "\n";
  check(expected == std::string(out, n));
  return 0;
}
