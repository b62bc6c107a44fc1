#include <cerrno>
#include <cstdint>

#include "files/access_policy.h"
#include "files/files.h"
#include "files/gather.h"
#include "platform/owned.h"

namespace blobdepot {
namespace {

// What a store leaves when it stops before its end, whatever stops it (an
// error, a host's exception): a file it made goes, so that no empty or
// partial file passes for a document; an existing file keeps its old
// content when nothing was written yet, else holds what was written.
class unfinished {
 public:
  unfinished(const platform::spot& at, platform::unique_file& file, const gather_buffer& buffer, bool made) noexcept
      : at_(at), file_(file), buffer_(buffer), made_(made) {}
  unfinished(const unfinished&) = delete;
  unfinished& operator=(const unfinished&) = delete;
  ~unfinished() {
    if (done_ || !file_) return;
    if (made_) {
      // Closed first: Windows deletes no open file.
      file_.close();
      platform::remove_file(at_);
    } else if (platform::reserves_before_rewrite && buffer_.written() != 0) {
      // Written from the start without emptying: what lies past the new
      // bytes is old content, which must not pass for the new file's.
      // (Windows emptied the file at the open: nothing old is left.)
      platform::file_truncate(file_.get(), buffer_.written());
    }
  }
  void done() noexcept { done_ = true; }

 private:
  const platform::spot& at_;
  platform::unique_file& file_;
  const gather_buffer& buffer_;
  bool made_;
  bool done_ = false;
};

}  // namespace

int store_file(const path_names& path, segment_source& source) {
  // The buffer comes first: running out of memory must leave the file
  // system as it was, not an existing file emptied.
  gather_buffer buffer(source);
  if (!buffer) return ENOMEM;

  // Nothing is made for a path outside the roots, not even a folder.
  access::policy_ref policy;
  access::placed at;
  if (int error = access::place_path(path, access::intent::write, policy, at)) return error;

  const int chain = make_parents(at.first(), path);

  // A new file first, so that the call knows whether it made the file;
  // else the one there, not emptied at the open. (Windows: one open that
  // empties the file, as before: a failed store there leaves what it wrote.)
  platform::unique_file file;
  bool made = platform::reserves_before_rewrite;
  int error = made ? open_written(at.first(), platform::open_mode::create, chain, file.out()) : EEXIST;
  if (error == EEXIST) {
    made = false;
    error = open_written(at.first(), platform::open_mode::overwrite, chain, file.out());
  }
  if (error != 0) return error;
  unfinished guard(at.first(), file, buffer, made);

  // The room for the new content before any old byte is touched: a full
  // disk ends the call here, the old file whole.
  const std::uint64_t expected = source.expected_bytes();
  if (expected != segment_source::unknown) {
    bool reserved = false;
    if (int refused = platform::file_reserve(file.get(), expected, reserved)) return refused;
  }
  if (int failed = buffer.pour(source, file.get(), true)) return failed;
  // The old content past the new end goes (a device has no size to cut;
  // a new file has none).
  if (!made) {
    std::uint64_t size = 0;
    if (int failed = platform::file_size(file.get(), size)) return failed;
    if (size > buffer.written()) {
      if (int failed = platform::file_truncate(file.get(), buffer.written())) return failed;
    }
  }
  guard.done();
  const int closed = file.close();
  // The last bytes lost at the close: a file made here is not left behind.
  if (closed != 0 && made) platform::remove_file(at.first());
  return closed;
}

}  // namespace blobdepot
