// The platform's entry points: the fault seam in one place for both
// systems, the choice between a name and a root by the spot, then the
// system's own call; reads and writes loop here until the whole request is
// served.
#include <cerrno>

#include "platform/fault.h"
#include "platform/owned.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace blobdepot::platform {
namespace {

// The held parent of a spot beneath a root, and where its last level's
// name starts.
int open_parent(const spot& at, unique_folder& parent, std::size_t& leaf) noexcept {
  leaf = 0;
  if (int error = BLOBDEPOT_FAULT(fault_op::folder)) return error;
  return os::parent_open_beneath(at.root, at.path, parent.out(), leaf);
}

// Whether the levels of `text`[0, length) climb above where they start
// (more `..` than levels before them).
bool climbs_out(const path_char* text, std::size_t length) noexcept {
  long depth = 0;
  std::size_t i = 0;
  while (i < length) {
    while (i < length && is_separator(text[i])) ++i;
    std::size_t j = i;
    while (j < length && !is_separator(text[j])) ++j;
    const int dots = dot_level(text + i, j - i);
    if (dots == 2) {
      if (--depth < 0) return true;
    } else if (j > i && dots == 0) {
      ++depth;
    }
    i = j;
  }
  return false;
}

}  // namespace

bool lacks_resources(int error) noexcept { return error == ENOMEM || error == EMFILE || error == ENFILE; }

int refused_kind_error() noexcept { return os::refused_kind_error(); }

bool names_nothing(int error) noexcept { return os::names_nothing(error); }

namespace {

int open_at(const spot& at, open_mode mode, file*& out, opened_status* seen) noexcept {
  out = nullptr;
  if (int error = BLOBDEPOT_FAULT(fault_op::open)) return error;
#if defined(_WIN32)
  // Emptied at the open there: a store's reservation is never tried.
  if (mode == open_mode::overwrite) mode = open_mode::write;
#endif
  if (at.root != nullptr) return os::open_beneath(at.root, at.path, mode, out, seen);
  if (mode == open_mode::append || mode == open_mode::create) return os::file_open_new_mode(at.path, mode, out, seen);
  return os::file_open(at.path, mode, out, seen);
}

}  // namespace

int file_open(const spot& at, open_mode mode, file*& out) noexcept { return open_at(at, mode, out, nullptr); }

int file_open(const spot& at, open_mode mode, file*& out, opened_status& seen) noexcept {
  seen = opened_status{file_kind::other, 0};
  if (int error = open_at(at, mode, out, &seen)) return error;
  // The size's fault seam stays where the size now comes from: a load
  // without it has no bound.
  if (int error = BLOBDEPOT_FAULT(fault_op::size)) {
    os::file_close(out);
    out = nullptr;
    return error;
  }
  return 0;
}

int file_read(file* f, void* buffer, std::size_t size, std::size_t& got) noexcept {
  got = 0;
  if (int error = BLOBDEPOT_FAULT(fault_op::read)) return error;
  auto* at = static_cast<unsigned char*>(buffer);
  // Files under /proc deliver a page at a time: only 0 means the end.
  while (got < size) {
    std::size_t n = 0;
    if (int error = os::file_read_some(f, at + got, size - got, n)) return error;
    if (n == 0) break;
    got += n;
  }
  return 0;
}

int file_write(file* f, const void* buffer, std::size_t size) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::write)) return error;
  const auto* at = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    std::size_t n = 0;
    if (int error = os::file_write_some(f, at, size, n)) return error;
    at += n;
    size -= n;
  }
  return 0;
}

int file_close(file* f) noexcept {
  const int error = os::file_close(f);
  if (int injected = BLOBDEPOT_FAULT(fault_op::close)) return injected;
  return error;
}

int file_size(file* f, std::uint64_t& size) noexcept {
  size = 0;
  if (int error = BLOBDEPOT_FAULT(fault_op::size)) return error;
  return os::file_size(f, size);
}

int file_seek(file* f, std::uint64_t offset) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::seek)) return error;
  return os::file_seek(f, offset);
}

int file_sync(file* f) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::sync)) return error;
  return os::file_sync(f);
}

// The wait is a poll with growing pauses: neither system offers a blocking
// lock with a time limit, and a lock held by a blob being appended lasts
// as long as the engine feeds it.
int file_lock(file* f, unsigned wait_ms) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::lock)) return error;
  unsigned waited = 0;
  unsigned pause = 1;
  for (;;) {
    bool taken = false;
    if (int error = os::file_lock_once(f, taken)) return error;
    if (taken) return 0;
    if (waited >= wait_ms) return EAGAIN;
    os::pause_milliseconds(pause);
    waited += pause;
    if (pause < 32) pause *= 2;
  }
}

void file_unlock(file* f) noexcept { os::file_unlock(f); }

int file_truncate(file* f, std::uint64_t bytes) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::truncate)) return error;
  return os::file_truncate(f, bytes);
}

int file_reserve(file* f, std::uint64_t bytes, bool& reserved) noexcept {
  reserved = false;
  if (int error = BLOBDEPOT_FAULT(fault_op::reserve)) return error;
  return os::file_reserve(f, bytes, reserved);
}

int file_open_unnamed(const spot& target, file*& out) noexcept {
  out = nullptr;
  if (int error = BLOBDEPOT_FAULT(fault_op::link)) return error;
  if (target.root == nullptr) return os::file_open_unnamed(target.path, out);
  unique_folder parent;
  std::size_t leaf = 0;
  if (int error = open_parent(target, parent, leaf)) return error;
  return os::file_open_unnamed_in(parent.get(), out);
}

int file_link(file* f, const spot& at) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::link)) return error;
  if (at.root == nullptr) return os::file_link(f, at.path);
  unique_folder parent;
  std::size_t leaf = 0;
  if (int error = open_parent(at, parent, leaf)) return error;
  return os::file_link_in(f, parent.get(), at.path + leaf);
}

int move_path(const spot& from, const spot& to, move_how how) noexcept {
  if ((from.root == nullptr) != (to.root == nullptr)) return EXDEV;
  if (from.root == nullptr) {
    if (int error = BLOBDEPOT_FAULT(fault_op::move)) return error;
    return os::move_path(from.path, to.path, how);
  }
  unique_folder from_parent, to_parent;
  std::size_t from_leaf = 0, to_leaf = 0;
  if (int error = open_parent(from, from_parent, from_leaf)) return error;
  if (int error = open_parent(to, to_parent, to_leaf)) return error;
  if (int error = BLOBDEPOT_FAULT(fault_op::move)) return error;
  return os::move_in(from_parent.get(), from.path + from_leaf, to_parent.get(), to.path + to_leaf, how);
}

int make_folder(const spot& at) noexcept {
  if (at.root == nullptr) {
    if (int error = BLOBDEPOT_FAULT(fault_op::make_folder)) return error;
    return os::make_folder(at.path);
  }
  // A level that names no new entry is answered as the system answers it
  // by name: closing separators are the level before them, the root and
  // "." or ".." stand (EEXIST) where they are folders.
  const std::size_t length = text_length(at.path);
  std::size_t end = length;
  while (end > 0 && is_separator(at.path[end - 1])) --end;
  if (end == 0) return EEXIST;
  if (end != length) {
    heap_array<path_char> cut(end + 1);
    if (!cut) return ENOMEM;
    for (std::size_t i = 0; i < end; ++i) cut[i] = at.path[i];
    cut[end] = 0;
    return make_folder(spot{at.root, cut.get()});
  }
  std::size_t start = end;
  while (start > 0 && !is_separator(at.path[start - 1])) --start;
  if (dot_level(at.path + start, end - start) != 0) {
    file_status status;
    if (int error = query_status(at, status)) return error;
    return status.kind == file_kind::folder ? EEXIST : ENOTDIR;
  }
  unique_folder parent;
  std::size_t leaf = 0;
  if (int error = open_parent(at, parent, leaf)) return error;
  if (int error = BLOBDEPOT_FAULT(fault_op::make_folder)) return error;
  return os::make_folder_in(parent.get(), at.path + leaf);
}

int chain_refused(const spot& at, std::size_t length) noexcept {
  if (at.root == nullptr) return 0;
  if (climbs_out(at.path, length)) return EPERM;
  if (int refused = os::refused_by_text(at.root, at.path, length)) return refused;
  // A dry run through what stands: a level made before a later one is
  // refused would stay behind (`n1/../out/x`, `out` a link leading out).
  const int error = os::chain_dry_run(at.root, at.path, length);
  return error == EPERM || error == ELOOP || error == EACCES || lacks_resources(error) ? error : 0;
}

int remove_file(const spot& at) noexcept {
  if (at.root == nullptr) {
    if (int error = BLOBDEPOT_FAULT(fault_op::remove)) return error;
    return os::remove_file(at.path);
  }
  unique_folder parent;
  std::size_t leaf = 0;
  if (int error = open_parent(at, parent, leaf)) return error;
  if (int error = BLOBDEPOT_FAULT(fault_op::remove)) return error;
  return os::remove_file_in(parent.get(), at.path + leaf);
}

int remove_folder(const spot& at) noexcept {
  if (at.root == nullptr) {
    if (int error = BLOBDEPOT_FAULT(fault_op::remove)) return error;
    return os::remove_folder(at.path);
  }
  unique_folder parent;
  std::size_t leaf = 0;
  if (int error = open_parent(at, parent, leaf)) return error;
  if (int error = BLOBDEPOT_FAULT(fault_op::remove)) return error;
  return os::remove_folder_in(parent.get(), at.path + leaf);
}

namespace {
int identity_of(const spot& at, std::uint64_t& device, std::uint64_t& inode) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::status)) return error;
  if (at.root == nullptr) return os::entry_identity(at.path, device, inode);
  unique_folder parent;
  std::size_t leaf = 0;
  if (int error = open_parent(at, parent, leaf)) return error;
  return os::entry_identity_in(parent.get(), at.path + leaf, device, inode);
}
}  // namespace

int same_entry(const spot& a, const spot& b, bool& same) noexcept {
  same = false;
  std::uint64_t device_a = 0, inode_a = 0, device_b = 0, inode_b = 0;
  if (int error = identity_of(a, device_a, inode_a)) return error;
  if (int error = identity_of(b, device_b, inode_b)) return error;
  same = device_a == device_b && inode_a == inode_b;
  return 0;
}

std::size_t narrow_path(const char* bytes, std::size_t count, path_char* out) noexcept {
  return os::narrow_path(bytes, count, out);
}

int query_status(const spot& at, file_status& status) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::status)) return error;
  if (at.root != nullptr) return os::status_beneath(at.root, at.path, status);
  return os::query_status(at.path, status);
}

int stored_name(const spot& at, path_char (&name)[entry_name_units]) noexcept {
  name[0] = 0;
  // Beneath a root on Linux the resolver opened levels one by one, and no
  // search by the whole name is made; on Windows the held folder is asked.
#if defined(_WIN32)
  if (at.root != nullptr) return os::stored_name_beneath(at.root, at.path, name);
#else
  if (at.root != nullptr) return ENOSYS;
#endif
  return os::stored_name(at.path, name);
}

int enum_start(const spot& at, enumeration*& out, enum_entry& first) noexcept {
  out = nullptr;
  if (int error = BLOBDEPOT_FAULT(fault_op::list_open)) return error;
  return os::enum_start(at, out, first);
}

int enum_advance(enumeration* e, enum_entry& next, bool& more) noexcept {
  more = false;
  if (int error = BLOBDEPOT_FAULT(fault_op::list_advance)) return error;
  return os::enum_advance(e, next, more);
}

void enum_stop(enumeration* e) noexcept {
  if (e != nullptr) os::enum_stop(e);
}

int entry_status(enumeration* e, const enum_entry& entry, file_status& status) noexcept {
  // No query where the enumeration already knows it.
  if (entry.status_known) {
    status = entry.status;
    return 0;
  }
  if (int error = BLOBDEPOT_FAULT(fault_op::status)) return error;
  return os::entry_status(e, entry, status);
}

// ---- the process and held folders ------------------------------------------

#if defined(BLOBDEPOT_FAULT_INJECTION)
namespace {
const path_char* module_file = nullptr;
}
void module_file_override(const path_char* name) noexcept { module_file = name; }
#endif

int module_file_name(const void* address, heap_array<path_char>& out, std::size_t& length) noexcept {
  length = 0;
#if defined(BLOBDEPOT_FAULT_INJECTION)
  if (module_file != nullptr) {
    const std::size_t n = text_length(module_file);
    heap_array<path_char> name(n + 1);
    if (!name) return ENOMEM;
    for (std::size_t i = 0; i <= n; ++i) name[i] = module_file[i];
    out = static_cast<heap_array<path_char>&&>(name);
    length = n;
    return 0;
  }
#endif
  return os::module_file_name(address, out, length);
}

std::int64_t steady_milliseconds() noexcept { return os::steady_milliseconds(); }
std::int64_t wall_seconds() noexcept { return os::wall_seconds(); }

void* thread_value() noexcept { return os::thread_value(); }
bool set_thread_value(void* value) noexcept { return os::set_thread_value(value); }

int query_identity(const path_char* path, file_identity& out) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::config)) return error;
  return os::query_identity(path, out);
}

int entry_present(const path_char* path, bool& present) noexcept {
  present = false;
  if (int error = BLOBDEPOT_FAULT(fault_op::config)) return error;
  return os::entry_present(path, present);
}

int folder_open_root(const path_char* path, folder*& out, heap_array<path_char>& real,
                     std::size_t& real_length) noexcept {
  out = nullptr;
  real_length = 0;
  if (int error = BLOBDEPOT_FAULT(fault_op::folder)) return error;
  return os::folder_open_root(path, out, real, real_length);
}

// The `folder` seam: a question asked of a held root, as its opening is.
int folder_identity(folder* f, file_identity& out) noexcept {
  out = file_identity{};
  if (int error = BLOBDEPOT_FAULT(fault_op::folder)) return error;
  return os::folder_identity(f, out);
}

void folder_close(folder* f) noexcept {
  if (f != nullptr) os::folder_close(f);
}

beneath_resolver resolver_in_use() noexcept { return os::resolver_in_use(); }

#if defined(BLOBDEPOT_FAULT_INJECTION)
void resolver_force(beneath_resolver r) noexcept { os::resolver_force(r); }
#if !defined(_WIN32)
void protected_links_force(int value) noexcept { os::protected_links_force(value); }
#endif
#endif

}  // namespace blobdepot::platform
