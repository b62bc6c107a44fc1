// Linux: what is reached beneath a root, the roots, the module's name. A path beneath a root is resolved by the
// kernel with openat2(2) where it has it (RESOLVE_BENEATH refuses `..`
// above the root and absolute links, RESOLVE_NO_MAGICLINKS the /proc
// links), else one level at a time here: every level opened relative to
// the one before with O_NOFOLLOW, every link read from what was opened and
// resolved by the same walk, so that no name is looked up twice.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system.h"

namespace blobdepot::platform {

// A held folder is its descriptor, as a file is.
struct folder;

namespace os {
namespace {

folder* folder_of(int fd) noexcept { return reinterpret_cast<folder*>(static_cast<std::intptr_t>(fd) + 1); }
int fd_of(folder* f) noexcept { return static_cast<int>(reinterpret_cast<std::intptr_t>(f) - 1); }

// The kernel's own bound on links followed in one lookup.
constexpr int max_links = 40;

std::atomic<beneath_resolver> resolver{beneath_resolver::unknown};

// A descriptor owned until the end of the scope.
class unique_fd {
 public:
  unique_fd() noexcept = default;
  explicit unique_fd(int fd) noexcept : fd_(fd) {}
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { reset(-1); }
  int get() const noexcept { return fd_; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A growing text on the heap of the library.
class text {
 public:
  bool append(const char* s, std::size_t n) noexcept {
    if (n > PATH_MAX * 64 || length_ > PATH_MAX * 64) return false;  // no path is longer
    if (length_ + n + 1 > capacity_) {
      std::size_t want = capacity_ == 0 ? 256 : capacity_;
      while (want < length_ + n + 1) want *= 2;
      heap_array<char> bigger(want);
      if (!bigger) return false;
      if (length_ > 0) std::memcpy(bigger.get(), data_.get(), length_);
      data_ = static_cast<heap_array<char>&&>(bigger);
      capacity_ = want;
    }
    std::memcpy(data_.get() + length_, s, n);
    length_ += n;
    data_[length_] = '\0';
    return true;
  }
  void truncate(std::size_t n) noexcept {
    length_ = n;
    if (data_) data_[n] = '\0';
  }
  const char* get() const noexcept { return data_ ? data_.get() : ""; }
  std::size_t length() const noexcept { return length_; }

 private:
  heap_array<char> data_;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
};

int openat2_call(int dirfd, const char* path, int flags, int& out) noexcept {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? 0666 : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename elsewhere raced with a `..`; the kernel asks again.
  for (int attempt = 0; attempt < 64; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    if (fd >= 0) {
      out = static_cast<int>(fd);
      return 0;
    }
    if (errno != EAGAIN && errno != EINTR) return errno;
  }
  return EAGAIN;
}

// Whether the kernel resolves beneath a root here: openat2 may be missing
// (ENOSYS) or refused by a seccomp filter (EPERM, as container runtimes
// answer for calls they do not know).
beneath_resolver decide(int root) noexcept {
  beneath_resolver r = resolver.load(std::memory_order_relaxed);
  if (r != beneath_resolver::unknown) return r;
  int fd = -1;
  const int error = openat2_call(root, ".", O_PATH | O_DIRECTORY, fd);
  if (fd >= 0) ::close(fd);
  r = error == ENOSYS || error == EPERM ? beneath_resolver::walk : beneath_resolver::kernel;
  resolver.store(r, std::memory_order_relaxed);
  return r;
}


// Opens `name` (one level, zero-terminated) in `dir` without following it.
int open_level(int dir, const char* name, int flags, int& out) noexcept {
  int fd;
  do fd = ::openat(dir, name, flags | O_NOFOLLOW | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  out = fd;
  return 0;
}

// Re-walks the levels `walked` (each a plain directory when it was walked)
// from the root: where a `..` leads back to. A level that is no longer a
// plain directory stops the walk.
int walk_again(int root, const text& walked, unique_fd& at) noexcept {
  at.reset(-1);
  int cur = root;
  const char* p = walked.get();
  const std::size_t n = walked.length();
  std::size_t i = 0;
  char name[NAME_MAX + 1];
  while (i < n) {
    std::size_t j = i;
    while (j < n && p[j] != '/') ++j;
    std::memcpy(name, p + i, j - i);
    name[j - i] = '\0';
    int fd = -1;
    if (int error = open_level(cur, name, O_PATH | O_DIRECTORY, fd)) return error;
    at.reset(fd);
    cur = fd;
    i = j + 1;
  }
  return 0;
}

// The walk: `path` (`length` bytes) beneath `root`, the last level opened
// with `flags`. Every level is opened relative to the one before with
// O_NOFOLLOW; a link is read from what is there when it is met and its text
// walked in place of its name, beneath the same root.
int walk_beneath(int root, const char* path, std::size_t length, int flags, int& out) noexcept {
  if (length > 0 && path[0] == '/') return EPERM;
  text pending;  // what is left to walk
  if (!pending.append(path, length)) return ENOMEM;
  text walked;  // the levels walked so far, for `..`
  unique_fd here;
  int links = 0;
  std::size_t at = 0;
  char name[NAME_MAX + 1];
  char target[PATH_MAX];
  for (;;) {
    const char* p = pending.get();
    const std::size_t n = pending.length();
    const int cur = here.get() >= 0 ? here.get() : root;
    while (at < n && p[at] == '/') ++at;
    if (at == n) {
      // The path ends in a folder (empty, `.`, `..` or a closing '/').
      return open_level(cur, ".", flags, out);
    }
    std::size_t end = at;
    while (end < n && p[end] != '/') ++end;
    const std::size_t len = end - at;
    const bool last = end == n;
    if (dot_level(p + at, len) == 1) {
      at = end;
      continue;
    }
    if (dot_level(p + at, len) == 2) {
      if (walked.length() == 0) return EPERM;  // above the root
      std::size_t cut = walked.length();
      while (cut > 0 && walked.get()[cut - 1] != '/') --cut;
      walked.truncate(cut > 0 ? cut - 1 : 0);
      if (int error = walk_again(root, walked, here)) return error;
      at = end;
      continue;
    }
    if (len > NAME_MAX) return ENAMETOOLONG;
    std::memcpy(name, p + at, len);
    name[len] = '\0';

    int fd = -1;
    ssize_t linked = -1;
    if (last) {
      const int error = open_level(cur, name, flags, fd);
      if (error == 0) {
        // O_PATH | O_NOFOLLOW opens a link itself: read its text from it.
        unique_fd opened(fd);
        struct stat st;
        if ((flags & O_PATH) != 0 && ::fstat(fd, &st) != 0) return errno;
        if ((flags & O_PATH) == 0 || !S_ISLNK(st.st_mode)) {
          out = opened.release();
          return 0;
        }
        linked = ::readlinkat(fd, "", target, sizeof target);
        if (linked < 0) return errno;
      } else {
        // O_NOFOLLOW met a link (ELOOP, or ENOTDIR where O_DIRECTORY is
        // checked first): read it from the folder held.
        if (error != ELOOP && error != ENOTDIR) return error;
        linked = ::readlinkat(cur, name, target, sizeof target);
        if (linked < 0) return errno == EINVAL ? error : errno;
      }
    } else {
      if (int error = open_level(cur, name, O_PATH, fd)) return error;
      unique_fd level(fd);
      struct stat st;
      if (::fstat(fd, &st) != 0) return errno;
      if (S_ISDIR(st.st_mode)) {
        if ((walked.length() > 0 && !walked.append("/", 1)) || !walked.append(name, len)) return ENOMEM;
        here.reset(level.release());
        at = end;
        continue;
      }
      if (!S_ISLNK(st.st_mode)) return ENOTDIR;
      // The link opened itself (O_PATH | O_NOFOLLOW): its text, not a
      // second lookup of its name.
      linked = ::readlinkat(fd, "", target, sizeof target);
      if (linked < 0) return errno;
    }
    if (static_cast<std::size_t>(linked) >= sizeof target) return ENAMETOOLONG;
    if (++links > max_links) return EPERM;
    // Absolute links are refused even where they point back inside: the
    // root's own name is the administrator's to spell, not a link's.
    if (linked == 0) return ENOENT;
    if (target[0] == '/') return EPERM;
    // The link's text takes its name's place; the rest follows it.
    text next;
    if (!next.append(target, static_cast<std::size_t>(linked)) ||
        (!last && (!next.append("/", 1) || !next.append(p + end, n - end))))
      return ENOMEM;
    pending = static_cast<text&&>(next);
    at = 0;
  }
}

}  // namespace

int resolve(int root, const char* path, std::size_t length, int flags, int& out) noexcept {
  out = -1;
  if (decide(root) == beneath_resolver::kernel) {
    // The kernel wants a zero-terminated text, and "." for the root.
    text copy;
    if (!copy.append(length == 0 ? "." : path, length == 0 ? 1 : length)) return ENOMEM;
    const int error = openat2_call(root, copy.get(), flags, out);
    // EXDEV: a `..` or absolute link out; ELOOP: a magic link, or links
    // past the bound.
    if (error == EXDEV || error == ELOOP) return EPERM;
    // A filter installed since the probe: the walk from now on. Renames
    // that kept the kernel asking (EAGAIN): this once, the walk, which
    // needs no retry.
    if (error == ENOSYS)
      resolver.store(beneath_resolver::walk, std::memory_order_relaxed);
    else if (error != EAGAIN)
      return error;
  }
  return walk_beneath(root, path, length, flags, out);
}

int folder_descriptor(folder* f) noexcept { return fd_of(f); }

int module_file_name(const void* address, heap_array<path_char>& out, std::size_t& length) noexcept {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return ENOENT;
  // A module loaded by a relative name (or the program itself) is named
  // as it was then: made whole now, so that a later change of the working
  // folder never moves its blobdepot.conf.
  // The program itself (a test that links the module's code) is named as
  // it was started, or not at all: then its own link names it.
  const char* found = info.dli_fname;
  char whole[PATH_MAX];
  if (found[0] != '/' && ::realpath(found, whole) != nullptr) {
    found = whole;
  } else if (found[0] != '/') {
    const char* base = std::strrchr(found, '/');
    base = base == nullptr ? found : base + 1;
    const ssize_t n = ::readlink("/proc/self/exe", whole, sizeof whole - 1);
    if (n > 0) {
      whole[n] = '\0';
      const char* own = std::strrchr(whole, '/');
      if (own != nullptr && (*base == '\0' || std::strcmp(own + 1, base) == 0)) found = whole;
    }
  }
  const std::size_t n = std::strlen(found);
  heap_array<path_char> name(n + 1);
  if (!name) return ENOMEM;
  std::memcpy(name.get(), found, n + 1);
  out = static_cast<heap_array<path_char>&&>(name);
  length = n;
  return 0;
}

namespace {
thread_local void* this_thread_value = nullptr;
}
void* thread_value() noexcept { return this_thread_value; }
bool set_thread_value(void* value) noexcept {
  this_thread_value = value;
  return true;
}

std::int64_t steady_milliseconds() noexcept {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int query_identity(const path_char* path, file_identity& out) noexcept {
  struct stat st;
  if (::stat(path, &st) != 0) return errno;
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  out.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  out.mtime_ns = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  return 0;
}

int folder_open_root(const path_char* path, folder*& out, heap_array<path_char>& real,
                     std::size_t& real_length) noexcept {
  int fd;
  do fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  unique_fd held(fd);
  // The real path of what was opened, not of the name again.
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link, buffer, sizeof buffer);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer && buffer[0] == '/') {
    heap_array<path_char> copy(static_cast<std::size_t>(n) + 1);
    if (!copy) return ENOMEM;
    std::memcpy(copy.get(), buffer, static_cast<std::size_t>(n));
    copy[static_cast<std::size_t>(n)] = '\0';
    real = static_cast<heap_array<path_char>&&>(copy);
    real_length = static_cast<std::size_t>(n);
  }
  out = folder_of(held.release());
  return 0;
}

void folder_close(folder* f) noexcept { ::close(fd_of(f)); }

int open_beneath(folder* root, const path_char* rest, open_mode mode, file*& out) noexcept {
  int fd = -1;
  if (int error = resolve(fd_of(root), rest, std::strlen(rest), open_flags(mode), fd)) return error;
  return finish_open(fd, mode, out);
}

int parent_open_beneath(folder* root, const path_char* rest, folder*& parent,
                        std::size_t& leaf_at) noexcept {
  const std::size_t n = std::strlen(rest);
  std::size_t leaf = n;
  while (leaf > 0 && rest[leaf - 1] != '/') --leaf;
  if (leaf == n || dot_level(rest + leaf, n - leaf) != 0) return EINVAL;
  // "/x": the parent is "/", refused as every absolute path is.
  std::size_t parent_length = leaf;
  while (parent_length > 1 && rest[parent_length - 1] == '/') --parent_length;
  int fd = -1;
  if (int error = resolve(fd_of(root), rest, parent_length, O_PATH | O_DIRECTORY, fd)) return error;
  parent = folder_of(fd);
  leaf_at = leaf;
  return 0;
}

int status_beneath(folder* root, const path_char* rest, file_status& out) noexcept {
  int fd = -1;
  if (int error = resolve(fd_of(root), rest, std::strlen(rest), O_PATH, fd)) return error;
  unique_fd held(fd);
  return descriptor_status(fd, out);
}

int refused_by_text(folder*, const path_char*, std::size_t) noexcept { return 0; }

int make_folder_in(folder* parent, const path_char* name) noexcept {
  return ::mkdirat(fd_of(parent), name, 0777) == 0 ? 0 : errno;
}

int remove_file_in(folder* parent, const path_char* name) noexcept {
  // Without AT_REMOVEDIR never a directory; a link is removed, not followed.
  return ::unlinkat(fd_of(parent), name, 0) == 0 ? 0 : errno;
}

int move_in(folder* from_parent, const path_char* from_name, folder* to_parent, const path_char* to_name,
            move_how how) noexcept {
  if (::renameat2(fd_of(from_parent), from_name, fd_of(to_parent), to_name,
                  static_cast<unsigned>(rename_flags(how))) != 0)
    return errno;
  // The parent is held by O_PATH, which cannot be flushed: reopened.
  return how == move_how::replace_durably ? sync_folder_at(fd_of(to_parent), ".") : 0;
}

beneath_resolver resolver_in_use() noexcept { return resolver.load(std::memory_order_relaxed); }

void resolver_force(beneath_resolver r) noexcept { resolver.store(r, std::memory_order_relaxed); }

}  // namespace os
}  // namespace blobdepot::platform
