// The entry points of confine.h: the fault seam in one place for both
// systems, then the system's own call.
#include <cerrno>

#include "platform/confine_system.h"
#include "platform/fault.h"

namespace blobdepot::platform {

#if defined(BLOBDEPOT_FAULT_INJECTION)
namespace {
// Set only when fault injection is built in; while non-null, module_file_name reports this name
// instead of asking the system.
const path_char* module_file = nullptr;
}
// The pointer is stored, not copied, so the text must outlive every later module_file_name call;
// passing null restores the system lookup.
void module_file_override(const path_char* name) noexcept { module_file = name; }
#endif

int module_file_name(const void* address, heap_array<path_char>& out, std::size_t& length) noexcept {
  // Cleared first so every early return, including ENOMEM, reports zero length.
  length = 0;
#if defined(BLOBDEPOT_FAULT_INJECTION)
  if (module_file != nullptr) {
    const std::size_t n = text_length(module_file);
    heap_array<path_char> name(n + 1);
    if (!name) return ENOMEM;
    // Copies n + 1 entries so the terminator comes along: for "abc", n is 3, four slots are filled
    // and length becomes 3.
    for (std::size_t i = 0; i <= n; ++i) name[i] = module_file[i];
    // The buffer is moved into out only after allocation succeeded, so on ENOMEM the caller's out
    // keeps whatever it held.
    out = static_cast<heap_array<path_char>&&>(name);
    length = n;
    return 0;
  }
#endif
  return os::module_file_name(address, out, length);
}

std::int64_t steady_milliseconds() noexcept { return os::steady_milliseconds(); }

int query_identity(const path_char* path, file_identity& out) noexcept {
  // A nonzero result from the fault seam is returned as the error, and the system query never
  // runs.
  if (int error = BLOBDEPOT_FAULT(fault_op::config)) return error;
  return os::query_identity(path, out);
}

int folder_open_root(const path_char* path, folder*& out, heap_array<path_char>& real,
                     std::size_t& real_length) noexcept {
  // Outputs are reset before the fault check, so an injected failure still hands back a null
  // folder and zero length.
  out = nullptr;
  real_length = 0;
  if (int error = BLOBDEPOT_FAULT(fault_op::folder)) return error;
  return os::folder_open_root(path, out, real, real_length);
}

void folder_close(folder* f) noexcept {
  // Closing null is a no-op, so callers can close unconditionally on cleanup paths.
  if (f != nullptr) os::folder_close(f);
}

int open_beneath(folder* root, const path_char* rest, open_mode mode, file*& out) noexcept {
  out = nullptr;
  if (int error = BLOBDEPOT_FAULT(fault_op::open)) return error;
  return os::open_beneath(root, rest, mode, out);
}

int folder_open_beneath(folder* root, const path_char* rest, folder*& out) noexcept {
  out = nullptr;
  if (int error = BLOBDEPOT_FAULT(fault_op::folder)) return error;
  return os::folder_open_beneath(root, rest, out);
}

int parent_open_beneath(folder* root, const path_char* rest, folder*& parent,
                        std::size_t& leaf_at) noexcept {
  // Both outputs are zeroed ahead of the fault check, matching the other openers.
  parent = nullptr;
  leaf_at = 0;
  if (int error = BLOBDEPOT_FAULT(fault_op::folder)) return error;
  return os::parent_open_beneath(root, rest, parent, leaf_at);
}

int status_beneath(folder* root, const path_char* rest, file_status& out) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::status)) return error;
  return os::status_beneath(root, rest, out);
}

int make_directory_in(folder* parent, const path_char* name) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::make_directory)) return error;
  return os::make_directory_in(parent, name);
}

int remove_file_in(folder* parent, const path_char* name) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::remove)) return error;
  return os::remove_file_in(parent, name);
}

int listing_start(folder* root, const path_char* rest, beneath_listing*& out, enum_entry& first) noexcept {
  out = nullptr;
  if (int error = BLOBDEPOT_FAULT(fault_op::dir_open)) return error;
  return os::listing_start(root, rest, out, first);
}

int listing_advance(beneath_listing* l, enum_entry& next, bool& more) noexcept {
  // More is cleared first, so an injected or system failure never leaves a caller looping on a
  // stale true.
  more = false;
  if (int error = BLOBDEPOT_FAULT(fault_op::dir_advance)) return error;
  return os::listing_advance(l, next, more);
}

void listing_stop(beneath_listing* l) noexcept {
  // Null is ignored here as in folder_close.
  if (l != nullptr) os::listing_stop(l);
}

int listing_status(beneath_listing* l, const enum_entry& entry, file_status& status) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::status)) return error;
  return os::listing_status(l, entry, status);
}

beneath_resolver resolver_in_use() noexcept { return os::resolver_in_use(); }

#if defined(BLOBDEPOT_FAULT_INJECTION)
// Only in fault-injection builds, so tests can steer which resolver the system layer uses.
void resolver_force(beneath_resolver r) noexcept { os::resolver_force(r); }
#endif

}  // namespace blobdepot::platform
