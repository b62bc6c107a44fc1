#include <cerrno>

#include "files/access_policy.h"
#include "files/files.h"
#include "files/gather.h"
#include "platform/owned.h"

namespace blobdepot {
namespace {

// The module's lock, held from the first byte to the last.
class held_lock {
 public:
  explicit held_lock(platform::file* f) noexcept : file_(f) {}
  held_lock(const held_lock&) = delete;
  held_lock& operator=(const held_lock&) = delete;
  ~held_lock() { platform::file_unlock(file_); }

 private:
  platform::file* file_;
};

}  // namespace

int append_file(const path_names& path, segment_source& source) {
  gather_buffer buffer(source);
  if (!buffer) return ENOMEM;

  access::policy_ref policy;
  access::placed at;
  if (int error = access::place_path(path, access::intent::write, policy, at)) return error;
  const int chain = make_parents(at.first(), path);

  platform::unique_file file;
  if (int error = open_written(at.first(), platform::open_mode::append, chain, file.out())) return error;
  if (int error = platform::file_lock(file.get(), append_wait_ms)) return error;
  {
    const held_lock lock(file.get());
    // Each write lands at the end, under the lock; what arrived before an
    // early end is not appended.
    if (int error = buffer.pour(source, file.get(), false)) return error;
  }
  return file.close();
}

}  // namespace blobdepot
