#include <cerrno>
#include <utility>

#include "access/beneath.h"
#include "access/policy.h"
#include "files/files.h"
#include "platform/owned.h"

namespace blobdepot {
namespace {

// Segments are gathered into one buffer of at least this size, written out
// whenever the next segment might not fit: one system call per MiB, as a
// hand-written loop would do (256 KiB measured 3 to 9 % slower).
constexpr std::size_t write_bytes = 1024 * 1024;

// Segments received and not yet written. Whatever ends the store (a fault
// of the source, a host's exception), what was received before it reaches
// the file, as it would through a stream that is closed on the way out.
class gathered {
 public:
  gathered(platform::file* file, unsigned char* data) noexcept : file_(file), data_(data) {}
  gathered(const gathered&) = delete;
  gathered& operator=(const gathered&) = delete;
  ~gathered() { write_out(); }

  unsigned char* end() const noexcept { return data_ + filled_; }
  std::size_t size() const noexcept { return filled_; }
  void add(std::size_t bytes) noexcept { filled_ += bytes; }
  // Writes what is gathered and empties the buffer, whether or not the
  // write succeeds: a failed write is reported once, never retried.
  int write_out() noexcept {
    const std::size_t bytes = std::exchange(filled_, 0);
    return bytes == 0 ? 0 : platform::file_write(file_, data_, bytes);
  }

 private:
  platform::file* file_;
  unsigned char* data_;
  std::size_t filled_ = 0;
};

}  // namespace

int store_file(const path_names& path, segment_source& source) {
  // The buffer comes first: running out of memory must leave the file
  // system as it was, not an existing file emptied.
  const std::size_t room = source.room();
  const std::size_t capacity = room > write_bytes ? room : write_bytes;
  const platform::aligned_buffer buffer(capacity);
  if (!buffer) return ENOMEM;

  access::policy_ref policy;
  if (int error = access::module_policy(policy)) return error;
  const access::placement at = policy->place(path.path);
  // Nothing is made for a path outside the roots, not even a folder.
  if (at.kind == access::placement::refused) return EPERM;

  // The parent is everything before the last separator of either kind:
  // made by name, or beneath the root one level at a time.
  int chain = 0;
  path_char* text = at.kind == access::placement::beneath ? path.path + (at.rest - path.path) : path.path;
  const std::size_t length = path.length - static_cast<std::size_t>(text - path.path);
  for (std::size_t i = length; i-- > 0;) {
    if (platform::is_separator(text[i])) {
      chain = at.kind == access::placement::beneath ? access::make_chain_beneath(at.root, text, i)
                                                     : make_dirs(text, i);
      break;
    }
  }

  platform::unique_file file;
  const int opened = at.kind == access::placement::beneath
                         ? platform::open_beneath(at.root, at.rest, platform::open_mode::write, file.out())
                         : platform::file_open(path.path, platform::open_mode::write, file.out());
  if (int error = opened) {
    // Where the chain was refused, so is the store.
    if (chain == EPERM) return EPERM;
    // A missing parent is told by why it could not be made.
    return error == ENOENT && chain != 0 ? chain : error;
  }
  {
    gathered pending(file.get(), buffer.get());
    for (;;) {
      if (capacity - pending.size() < room) {
        if (int error = pending.write_out()) return error;
      }
      std::size_t got = 0;
      const segment_source::pull pulled = source.next(pending.end(), got);
      if (pulled == segment_source::pull::end) break;
      // Bytes that never arrived must not be written.
      if (pulled == segment_source::pull::fault) return EIO;
      pending.add(got);
    }
    if (int error = pending.write_out()) return error;
  }
  return file.close();
}

}  // namespace blobdepot
