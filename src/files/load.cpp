#include <cerrno>

#include "access/policy.h"
#include "files/files.h"
#include "platform/owned.h"

namespace blobdepot {
namespace {

// Callers receive the file in segments of this size, the last one shorter.
constexpr std::size_t segment_bytes = 4096;
// The file is read in blocks of this size straight into one buffer, and the
// segments are slices of it: each byte is copied once on its way.
constexpr std::size_t read_bytes = 64 * segment_bytes;

}  // namespace

int load_file(const path_names& path, segment_sink& sink) {
  access::policy_ref policy;
  if (int error = access::module_policy(policy)) return error;
  const access::placement at = policy->place(path.path);
  platform::unique_file file;
  int error = EPERM;
  if (at.kind == access::placement::as_is) {
    error = on_either_name(path, [&file](const path_char* name) noexcept {
      return platform::file_open(name, platform::open_mode::read, file.out());
    });
  } else if (at.kind == access::placement::beneath) {
    error = platform::open_beneath(at.root, at.rest, platform::open_mode::read, file.out());
  }
  if (error != 0) return error;
  const platform::aligned_buffer buffer(read_bytes);
  if (!buffer) return ENOMEM;
  for (;;) {
    std::size_t got = 0;
    if (int failure = platform::file_read(file.get(), buffer.get(), read_bytes, got)) return failure;
    for (std::size_t at = 0; at < got; at += segment_bytes) {
      sink.append(buffer.get() + at, got - at < segment_bytes ? got - at : segment_bytes);
    }
    if (got < read_bytes) return 0;
  }
}

}  // namespace blobdepot
