#include <cerrno>

#include "access/policy.h"
#include "files/files.h"
#include "platform/owned.h"

namespace blobdepot {
namespace {

// Segments are gathered as a store gathers them, and written once the
// next might not fit: each write lands at the end, under the lock.
constexpr std::size_t write_bytes = 1024 * 1024;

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
  const std::size_t room = source.room();
  const std::size_t capacity = room > write_bytes ? room : write_bytes;
  const platform::aligned_buffer buffer(capacity);
  if (!buffer) return ENOMEM;

  access::policy_ref policy;
  if (int error = access::module_policy(policy)) return error;
  const access::placement at = policy->place(path.path);
  if (at.kind == access::placement::refused) return EPERM;
  const int chain = make_parents(at, path);

  platform::unique_file file;
  const int opened = at.kind == access::placement::beneath
                         ? platform::open_beneath(at.root, at.rest, platform::open_mode::append, file.out())
                         : platform::file_open(path.path, platform::open_mode::append, file.out());
  if (int error = opened) {
    if (chain == EPERM) return EPERM;
    return error == ENOENT && chain != 0 ? chain : error;
  }
  if (int error = platform::file_lock(file.get(), append_wait_ms)) return error;
  {
    const held_lock lock(file.get());
    std::size_t filled = 0;
    for (;;) {
      if (capacity - filled < room) {
        if (int error = platform::file_write(file.get(), buffer.get(), filled)) return error;
        filled = 0;
      }
      std::size_t got = 0;
      const segment_source::pull pulled = source.next(buffer.get() + filled, got);
      if (pulled == segment_source::pull::end) break;
      if (pulled == segment_source::pull::fault) return EIO;
      filled += got;
    }
    if (filled != 0) {
      if (int error = platform::file_write(file.get(), buffer.get(), filled)) return error;
    }
  }
  return file.close();
}

}  // namespace blobdepot
