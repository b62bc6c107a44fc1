// A listing line composed from any name bytes and any numbers: either the
// name is refused (it holds a tab or a line feed), or the line is valid
// UTF-8 with its four fields, three tabs and one closing line feed, and the
// name field is the name repaired as the reference repairs it.
//
// Input: one kind byte, 4 size bytes, 8 time bytes, then the name's bytes
// (a zero among them ends the name, as it would in the reader's record).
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
  // The reader's record holds at most 259 units and a terminator; the
  // terminator is the last byte that can be read.
  std::size_t given = size - 13 < 259 ? size - 13 : 259;
  char name_bytes[260];
  std::memcpy(name_bytes, data + 13, given);
  name_bytes[given] = 0;
  const char* name = reinterpret_cast<const char*>(memory.place(name_bytes, given + 1));

  char out[blobdepot::max_line_bytes];
  const std::size_t n = blobdepot::compose_line(is_dir, file_size, mtime, name, out);

  // The line takes at most 255 units of the name.
  std::size_t used = 0;
  while (used < 255 && name[used] != 0) ++used;
  const bool refused = std::memchr(name, '\t', used) != nullptr || std::memchr(name, '\n', used) != nullptr;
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

  unsigned char repaired[3 * 255];
  const std::size_t name_length =
      support::repair_utf8(reinterpret_cast<const unsigned char*>(name), used, repaired);
  const std::string expected =
      std::string(is_dir ? "d" : "f") + "\t" + std::to_string(file_size) + "\t" +
      std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(mtime))) + "\t" +
      std::string(reinterpret_cast<const char*>(repaired), name_length) + "\n";
  check(expected == std::string(out, n));
  return 0;
}
