// What confinement needs of the system: the folder the module was loaded
// from, the identity of the configuration file, and opens that resolve a
// path beneath a held folder so that no `..`, symbolic link or magic link
// leads out of it, not even for an instant. Same failure rule as
// platform.h: 0, or a positive error number.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/owned.h"
#include "platform/platform.h"

namespace blobdepot::platform {

// The full name of the module that holds `address` (a function of its
// own), zero-terminated, in a heap block of the caller's.
int module_file_name(const void* address, heap_array<path_char>& out, std::size_t& length) noexcept;

// Milliseconds of a steady clock, from an arbitrary start.
std::int64_t steady_milliseconds() noexcept;

#if defined(BLOBDEPOT_FAULT_INJECTION)
// Test builds: module_file_name answers `name` (borrowed; null: the real
// one), so that a suite linked into one program can put a blobdepot.conf
// beside a module name of its own.
void module_file_override(const path_char* name) noexcept;
#endif

// What tells that a file changed: which file it is, its size and time.
struct file_identity {
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t size;
  std::int64_t mtime;
  std::uint32_t mtime_ns;
  friend bool operator==(const file_identity&, const file_identity&) = default;
};

// Follows links, as the open of the file does.
int query_identity(const path_char* path, file_identity& out) noexcept;

// ---- folders held open ---------------------------------------------------
// A folder held by descriptor (Linux) or handle (Windows): the roots of the
// confinement, and the parent of a name being made or removed.
struct folder;

// A root, opened by the name the administrator wrote (links followed: the
// name is the administrator's). Its real path goes into `real` (heap,
// zero-terminated), so that paths spelled that way match too.
int folder_open_root(const path_char* path, folder*& out, heap_array<path_char>& real,
                     std::size_t& real_length) noexcept;
void folder_close(folder* f) noexcept;

// `rest` is relative to `root`; an absolute `rest`, a `..` above the root,
// an absolute link anywhere, a relative link leading out and a magic link
// (/proc/self/fd/N) are refused with EPERM; nothing is created outside.
//
// A file beneath `root`, with the rules of file_open.
int open_beneath(folder* root, const path_char* rest, open_mode mode, file*& out) noexcept;
// A folder beneath `root` (an empty `rest` is the root itself), readable,
// for listings.
int folder_open_beneath(folder* root, const path_char* rest, folder*& out) noexcept;
// The folder holding the last level of `rest`, and where that level's
// name starts in `rest`. A `rest` whose last level is empty, "." or ".."
// names no entry to make or remove: EINVAL.
int parent_open_beneath(folder* root, const path_char* rest, folder*& parent,
                        std::size_t& leaf_at) noexcept;
// The status of what `rest` names beneath `root`, links followed beneath
// it: a link that leads out is EPERM, and nothing of its target is seen.
int status_beneath(folder* root, const path_char* rest, file_status& out) noexcept;
// One level named `name` in `parent` (no separator in it).
int make_directory_in(folder* parent, const path_char* name) noexcept;
// Removes the entry `name` of `parent`: a link itself, never its target;
// never a directory.
int remove_file_in(folder* parent, const path_char* name) noexcept;

// A folder beneath `root` listed: its entries as enum_start gives them, but
// the status of a link (and whether it is a folder) resolved beneath the
// same root, so that a link leading out shows nothing of its target
// (is_dir false, its status EPERM), and every other entry's status taken
// through the folder's descriptor without following anything.
struct beneath_listing;
int listing_start(folder* root, const path_char* rest, beneath_listing*& out, enum_entry& first) noexcept;
int listing_advance(beneath_listing* l, enum_entry& next, bool& more) noexcept;
void listing_stop(beneath_listing* l) noexcept;
int listing_status(beneath_listing* l, const enum_entry& entry, file_status& status) noexcept;

// How paths beneath a root are resolved on Linux.
enum class beneath_resolver : unsigned char {
  unknown,  // not decided yet: the first open tries the kernel's
  kernel,   // openat2(2) with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS
  walk,     // one level at a time, links read and resolved here
};
beneath_resolver resolver_in_use() noexcept;

// A held folder; closed on destruction.
class unique_folder {
 public:
  unique_folder() noexcept = default;
  unique_folder(const unique_folder&) = delete;
  unique_folder& operator=(const unique_folder&) = delete;
  unique_folder(unique_folder&& other) noexcept : folder_(other.release()) {}
  unique_folder& operator=(unique_folder&& other) noexcept {
    folder* f = other.release();
    reset();
    folder_ = f;
    return *this;
  }
  ~unique_folder() { reset(); }

  explicit operator bool() const noexcept { return folder_ != nullptr; }
  folder* get() const noexcept { return folder_; }
  folder*& out() noexcept { return folder_; }
  folder* release() noexcept {
    folder* f = folder_;
    folder_ = nullptr;
    return f;
  }
  void reset() noexcept {
    if (folder_ != nullptr) folder_close(release());
  }

 private:
  folder* folder_ = nullptr;
};

}  // namespace blobdepot::platform
