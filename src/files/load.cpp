#include <cerrno>
#include <cstdint>

#include "files/access_policy.h"
#include "files/files.h"
#include "platform/owned.h"

namespace blobdepot {
namespace {

// Callers receive the file in segments of this size, the last one shorter.
constexpr std::size_t segment_bytes = 4096;
// The file is read in blocks of this size straight into one buffer, and the
// segments are slices of it: each byte is copied once on its way. 1 MiB, the
// store's block too: 256 KiB took 1.11-1.14 times a raw 1 MiB read loop.
constexpr std::size_t read_bytes = 256 * segment_bytes;
// A file that reports size 0 although it has content (/proc, /sys) is read
// to its end, but no further than this.
constexpr std::uint64_t unsized_most = std::uint64_t{64} << 20;

// The bytes from `offset`, at most `count` of them, within the size the
// file had at the open.
int load_range(const path_names& path, std::uint64_t offset, std::uint64_t count, segment_sink& sink) {
  access::policy_ref policy;
  access::placed at;
  if (int error = access::place_path(path, access::intent::read, policy, at)) return error;
  platform::unique_file file;
  platform::opened_status seen{};
  if (int error = at.either([&file, &seen](const platform::spot& name) noexcept {
        return platform::file_open(name, platform::open_mode::read, file.out(), seen);
      }))
    return error;
  // The size at the open bounds the load: a file that grows while it is
  // read (one another process appends to, or the database's own file,
  // which takes the blob) must not be read without end. It is the size the
  // open's own check saw: no second status call.
  const std::uint64_t size = seen.size;
  const std::uint64_t most = sink.most_bytes();
  const bool sized = size != 0;
  std::uint64_t limit;
  if (sized) {
    // Past the end: nothing, and no read.
    if (offset >= size) return 0;
    limit = size - offset < count ? size - offset : count;
    if (limit > most) return EFBIG;
  } else {
    limit = unsized_most < most ? unsized_most : most;
    if (count < limit) limit = count;
  }
  if (offset != 0) {
    if (int failure = platform::file_seek(file.get(), offset)) return failure;
  }
  // Without a size, whole blocks to the end (some /proc files take no other
  // reads), and a byte past the limit fails the load. A part of an unsized
  // file ends at its length like a sized one.
  const bool exact = sized || count != to_the_end;
  // A small file needs no more than its own pages.
  const std::size_t block =
      exact && limit < read_bytes ? static_cast<std::size_t>((limit + segment_bytes - 1) / segment_bytes * segment_bytes)
                                  : read_bytes;
  const platform::aligned_buffer buffer(block == 0 ? segment_bytes : block);
  if (!buffer) return ENOMEM;
  for (std::uint64_t total = 0;;) {
    const std::uint64_t left = limit - total;
    const std::size_t ask = exact && left < block ? static_cast<std::size_t>(left) : block;
    if (ask == 0) break;
    std::size_t got = 0;
    if (int failure = platform::file_read(file.get(), buffer.get(), ask, got)) return failure;
    if (got > left) return EFBIG;
    total += got;
    for (std::size_t at = 0; at < got; at += segment_bytes) {
      sink.append(buffer.get() + at, got - at < segment_bytes ? got - at : segment_bytes);
    }
    if (got < ask) break;  // the end, at or before the size seen at the open
  }
  return 0;
}

}  // namespace

int load_file(const path_names& path, segment_sink& sink) { return load_range(path, 0, to_the_end, sink); }

int load_file_part(const path_names& path, std::uint64_t offset, std::uint64_t length, segment_sink& sink) {
  return load_range(path, offset, length, sink);
}

}  // namespace blobdepot
