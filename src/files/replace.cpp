#include <atomic>
#include <cerrno>
#include <cstdint>

#include "files/access_policy.h"
#include "files/files.h"
#include "files/gather.h"
#include "platform/owned.h"

namespace blobdepot {
namespace {

// ".blobdepot-" and 16 hex digits (listings leave such names out): short
// enough beside any folder, and taken only by an open that makes a new file
// or a link to a free name, so that two calls never write one temporary
// file.
constexpr std::size_t temp_units = sizeof temp_prefix - 1 + temp_digits;
constexpr int temp_attempts = 64;

std::atomic<std::uint64_t> temp_counter{0};

std::uint64_t mixed(std::uint64_t x) noexcept {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

void temp_name(path_char* out) noexcept {
  const std::uint64_t seed = temp_counter.fetch_add(1, std::memory_order_relaxed) ^
                             (static_cast<std::uint64_t>(platform::steady_milliseconds()) << 20) ^
                             reinterpret_cast<std::uintptr_t>(&seed);
  std::uint64_t bits = mixed(seed);
  std::size_t i = 0;
  for (const char c : temp_prefix) {
    if (c != '\0') out[i++] = path_char(c);
  }
  for (std::size_t d = 0; d < temp_digits; ++d, bits >>= 4) out[i++] = path_char("0123456789abcdef"[bits & 15]);
  out[i] = 0;
}

// The target and its temporary file beside it, both reached as the target
// is: by name, or beneath its root.
class place {
 public:
  place(const platform::spot& at, const path_names& path) noexcept : at_(at), path_(path) {}

  int prepare() noexcept {
    // A folder or a device at the target is not replaced by a file.
    platform::file_status status{};
    const int error = platform::query_status(at_, status);
    if (error == 0) {
      if (status.kind == platform::file_kind::folder) return EISDIR;
      if (status.kind != platform::file_kind::regular) return platform::refused_kind_error();
    } else if (!platform::names_nothing(error)) {
      return error;
    }
    if (int chain = make_parents(at_, path_)) return chain;
    // The temporary file's path: the target's folder part and its name.
    const std::size_t length = platform::text_length(at_.path);
    std::size_t folder = length;
    while (folder > 0 && !platform::is_separator(at_.path[folder - 1])) --folder;
    temp_path_ = platform::heap_array<path_char>(folder + temp_units + 1);
    if (!temp_path_) return ENOMEM;
    for (std::size_t i = 0; i < folder; ++i) temp_path_[i] = at_.path[i];
    temp_ = temp_path_.get() + folder;
    return 0;
  }

  // A new file without a name where the system makes one (Linux), so
  // that a kill leaves nothing behind; else one of a name of its own.
  int create(platform::unique_file& file) noexcept {
    const int error = platform::file_open_unnamed(at_, file.out());
    unnamed_ = error == 0;
    if (error != EOPNOTSUPP) return error;
    return named([&file](const platform::spot& name) noexcept {
      return platform::file_open(name, platform::open_mode::create, file.out());
    });
  }

  // The unnamed file, written whole and flushed, takes a temporary name
  // (a link cannot replace the target) for the rename to move.
  int name(platform::file* file) noexcept {
    if (!unnamed_) return 0;
    return named([file](const platform::spot& name) noexcept { return platform::file_link(file, name); });
  }

  int rename_over() noexcept {
    const int error = platform::move_path(temp(), at_, platform::move_how::replace_durably);
    // Renamed: nothing is left to discard. A flush of the folder that
    // failed after the rename leaves a name that no longer stands, which
    // discard() then fails to remove, harmlessly.
    if (error == 0) made_ = false;
    return error;
  }

  // The temporary file goes on every way out before the rename (the file
  // itself is closed first: Windows deletes no open file).
  void discard() noexcept {
    if (!made_) return;
    made_ = false;
    platform::remove_file(temp());
  }

 private:
  platform::spot temp() const noexcept { return {at_.root, temp_path_.get()}; }

  // Runs `make` on fresh temporary names until one is free.
  template <typename Make>
  int named(Make make) noexcept {
    int error = EEXIST;
    for (int attempt = 0; attempt < temp_attempts && error == EEXIST; ++attempt) {
      temp_name(temp_);
      error = make(temp());
    }
    made_ = error == 0;
    return error;
  }

  const platform::spot& at_;
  const path_names& path_;
  platform::heap_array<path_char> temp_path_;
  path_char* temp_ = nullptr;
  bool made_ = false;
  bool unnamed_ = false;
};

// Removes the temporary file when the replacement stops before its end,
// whatever stops it (an error, a host's exception).
class discard_guard {
 public:
  explicit discard_guard(place& p) noexcept : place_(p) {}
  discard_guard(const discard_guard&) = delete;
  discard_guard& operator=(const discard_guard&) = delete;
  ~discard_guard() { place_.discard(); }

 private:
  place& place_;
};

}  // namespace

int replace_file(const path_names& path, segment_source& source) {
  gather_buffer buffer(source);
  if (!buffer) return ENOMEM;

  access::policy_ref policy;
  access::placed at;
  if (int error = access::place_path(path, access::intent::write, policy, at)) return error;

  place target(at.first(), path);
  if (int error = target.prepare()) return error;
  const discard_guard guard(target);
  {
    platform::unique_file file;
    if (int error = target.create(file)) return error;
    if (int error = buffer.pour(source, file.get(), false)) return error;
    // The data on the disk before the name: after a crash the target holds
    // the old content or the new, never an empty or partial file.
    if (int error = platform::file_sync(file.get())) return error;
    if (int error = target.name(file.get())) return error;
    if (int error = file.close()) return error;
  }
  return target.rename_over();
}

}  // namespace blobdepot

namespace blobdepot {

bool is_temp_name(const path_char* name) noexcept {
  std::size_t i = 0;
  for (; temp_prefix[i] != '\0'; ++i) {
    if (name[i] != path_char(temp_prefix[i])) return false;
  }
  for (std::size_t d = 0; d < temp_digits; ++d, ++i) {
    const path_char c = name[i];
    if (!((c >= path_char('0') && c <= path_char('9')) || (c >= path_char('a') && c <= path_char('f')))) return false;
  }
  return name[i] == 0;
}

}  // namespace blobdepot
