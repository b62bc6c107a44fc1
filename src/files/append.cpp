#include <cerrno>
#include <cstdint>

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

// Cuts the file back to where the append began unless the append ended
// whole, whatever ended it (an error, a host's exception such as a cancel):
// the next record never follows a torn one. Runs under the lock.
class cut_back {
 public:
  cut_back(platform::file* f, std::uint64_t length) noexcept : file_(f), length_(length) {}
  cut_back(const cut_back&) = delete;
  cut_back& operator=(const cut_back&) = delete;
  ~cut_back() {
    if (file_ != nullptr) platform::file_truncate(file_, length_);
  }
  void keep() noexcept { file_ = nullptr; }

 private:
  platform::file* file_;
  std::uint64_t length_;
};

// The wait for the lock, in slices: between them the host is asked whether
// the call goes on, so that a cancel ends the wait within a slice.
int wait_for_lock(platform::file* f, segment_source& source) {
  const std::int64_t until = platform::steady_milliseconds() + append_wait_ms;
  for (;;) {
    const std::int64_t left = until - platform::steady_milliseconds();
    const unsigned slice = left <= 0 ? 0 : left < append_slice_ms ? static_cast<unsigned>(left) : append_slice_ms;
    const int error = platform::file_lock(f, slice);
    if (error != EAGAIN || left <= slice) return error;
    source.keep_going();
  }
}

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
  if (int error = wait_for_lock(file.get(), source)) return error;
  {
    const held_lock lock(file.get());
    // Where this record starts: the end, now that no append of the module
    // can move it.
    std::uint64_t start = 0;
    if (int error = platform::file_size(file.get(), start)) return error;
    cut_back guard(file.get(), start);
    // Each write lands at the end, under the lock; what arrived before an
    // early end is not appended.
    if (int error = buffer.pour(source, file.get(), false)) return error;
    guard.keep();
  }
  return file.close();
}

}  // namespace blobdepot
