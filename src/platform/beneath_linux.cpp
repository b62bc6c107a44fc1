// Linux: what is reached beneath a root, the roots, the module's name. A
// path beneath a root is resolved by the kernel with openat2(2) where it
// has it (RESOLVE_BENEATH refuses `..` above the root and absolute links,
// RESOLVE_NO_MAGICLINKS the /proc links), else one level at a time here:
// every level opened relative to the one before with O_NOFOLLOW, every
// link read from what was opened and resolved by the same walk, so that no
// name is looked up twice. A root itself is opened by its name with no
// link followed at any level: it is the folder named, not where a link
// points today.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/vfs.h>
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
// The kernel's longest path: PATH_MAX with its terminating zero.
constexpr std::size_t longest_path = PATH_MAX - 1;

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

int openat2_call(int dirfd, const char* path, int flags, std::uint64_t resolve, int& out) noexcept {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? 0666 : 0;
  how.resolve = resolve;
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

constexpr std::uint64_t beneath_flags = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;

// Whether the kernel resolves beneath a root here: openat2 may be missing
// (ENOSYS) or refused by a seccomp filter (EPERM, as container runtimes
// answer for calls they do not know).
beneath_resolver decide(int root) noexcept {
  beneath_resolver r = resolver.load(std::memory_order_relaxed);
  if (r != beneath_resolver::unknown) return r;
  int fd = -1;
  const int error = openat2_call(root, ".", O_PATH | O_DIRECTORY, beneath_flags, fd);
  if (fd >= 0) ::close(fd);
  r = error == ENOSYS || error == EPERM ? beneath_resolver::walk : beneath_resolver::kernel;
  resolver.store(r, std::memory_order_relaxed);
  return r;
}

// fs.protected_symlinks, read once: 1 (the kernel's rule applies), 0, or
// -1 before it is read.
std::atomic<int> protected_links{-1};

bool links_protected() noexcept {
  int value = protected_links.load(std::memory_order_relaxed);
  if (value < 0) {
    // Unreadable (no /proc): the rule is taken to apply, so that the walk
    // never follows a link the kernel would refuse.
    value = 1;
    int fd;
    do fd = ::open("/proc/sys/fs/protected_symlinks", O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      char c = 0;
      if (::read(fd, &c, 1) == 1 && c == '0') value = 0;
      ::close(fd);
    }
    protected_links.store(value, std::memory_order_relaxed);
  }
  return value != 0;
}

// The kernel's fs.protected_symlinks rule for a link `link` (opened
// itself) met in the folder `dir`: in a sticky, world-writable folder
// only a link of the process's own (effective) user or of the folder's
// owner is followed. EACCES, as the kernel answers, otherwise.
int may_follow(int dir, int link) noexcept {
  if (!links_protected()) return 0;
  struct stat folder_st, link_st;
  if (::fstat(dir, &folder_st) != 0 || ::fstat(link, &link_st) != 0) return errno;
  constexpr mode_t shared = S_ISVTX | S_IWOTH;
  if ((folder_st.st_mode & shared) != shared) return 0;
  if (link_st.st_uid == ::geteuid() || link_st.st_uid == folder_st.st_uid) return 0;
  return EACCES;
}

// A magic link (/proc/PID/fd/N, cwd, root, exe, ns/...): a link of procfs
// whose text is no path beneath anything ("pipe:[123]", "net:[4026...]");
// those whose text is a path are absolute and refused as such.
bool is_magic(int link, const char* text, std::size_t length) noexcept {
  struct statfs fs;
  if (::fstatfs(link, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return false;
  return std::memchr(text, ':', length) != nullptr;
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

// The folders the walk stands in, from the root down, each with the
// descriptor it was opened by: a `..` returns to the one before without a
// lookup, in constant time. Where descriptors run out, those of the lower
// levels are given back, and a `..` that reaches one of them opens the
// levels again from the nearest one still held (or the root). A chain's
// dry run adds folders still to be made, which hold nothing.
class level_stack {
 public:
  static constexpr int given_back = -1;
  static constexpr int to_be_made = -2;

  explicit level_stack(int root) noexcept : root_(root) {}
  level_stack(const level_stack&) = delete;
  level_stack& operator=(const level_stack&) = delete;
  ~level_stack() {
    for (std::size_t i = 0; i < count_; ++i)
      if (levels_[i].fd >= 0) ::close(levels_[i].fd);
  }

  std::size_t depth() const noexcept { return count_; }
  bool in_folder_to_be_made() const noexcept { return count_ > 0 && levels_[count_ - 1].fd == to_be_made; }

  // Takes `fd` (closed on failure) as the level `name` below the top.
  int push(int fd, const char* name, std::size_t length) noexcept {
    if (count_ == capacity_) {
      const std::size_t want = capacity_ == 0 ? 16 : capacity_ * 2;
      heap_array<level> bigger(want);
      if (!bigger) {
        if (fd >= 0) ::close(fd);
        return ENOMEM;
      }
      if (count_ > 0) std::memcpy(bigger.get(), levels_.get(), count_ * sizeof(level));
      levels_ = static_cast<heap_array<level>&&>(bigger);
      capacity_ = want;
    }
    const std::size_t at = names_.length();
    if (!names_.append(name, length) || !names_.append("", 1)) {
      names_.truncate(at);
      if (fd >= 0) ::close(fd);
      return ENOMEM;
    }
    levels_[count_++] = level{fd, at};
    return 0;
  }

  void pop() noexcept {
    const level& top = levels_[--count_];
    if (top.fd >= 0) ::close(top.fd);
    names_.truncate(top.name_at);
  }

  // The folder the walk stands in: the top level's descriptor, opened
  // again where it was given back; the root before any level.
  int current(int& out) noexcept {
    if (count_ == 0) {
      out = root_;
      return 0;
    }
    if (levels_[count_ - 1].fd == given_back) {
      if (int error = reopen()) return error;
    }
    out = levels_[count_ - 1].fd;
    return 0;
  }

  // Opens `name` in the current folder `dir` as open_level does; where
  // descriptors ran out, once more after giving back those below it.
  int open(int dir, const char* name, int flags, int& out) noexcept {
    const int error = open_level(dir, name, flags, out);
    if ((error != EMFILE && error != ENFILE) || !give_back(count_ == 0 ? 0 : count_ - 1)) return error;
    return open_level(dir, name, flags, out);
  }

 private:
  struct level {
    int fd;               // held, given_back, or to_be_made
    std::size_t name_at;  // in names_, zero-terminated
  };

  // Closes the descriptors of the levels below `keep`; whether any was.
  bool give_back(std::size_t keep) noexcept {
    bool any = false;
    for (std::size_t i = 0; i < keep; ++i) {
      if (levels_[i].fd >= 0) {
        ::close(levels_[i].fd);
        levels_[i].fd = given_back;
        any = true;
      }
    }
    return any;
  }

  // Opens the levels from the nearest one held up to the top again, each
  // still a folder and no link, as when it was walked.
  int reopen() noexcept {
    std::size_t from = count_ - 1;
    while (from > 0 && levels_[from - 1].fd == given_back) --from;
    for (std::size_t i = from; i < count_; ++i) {
      const int dir = i == 0 ? root_ : levels_[i - 1].fd;
      const char* name = names_.get() + levels_[i].name_at;
      int fd = -1;
      int error = open_level(dir, name, O_PATH | O_DIRECTORY, fd);
      if ((error == EMFILE || error == ENFILE) && i > 0 && give_back(i - 1))
        error = open_level(dir, name, O_PATH | O_DIRECTORY, fd);
      if (error != 0) return error;
      levels_[i].fd = fd;
    }
    return 0;
  }

  int root_;
  heap_array<level> levels_;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
  text names_;
};

// The walk: `path` (`length` bytes) beneath `root`, the last level opened
// with `flags`. Every level is opened relative to the one before with
// O_NOFOLLOW; a link is read from what is there when it is met and its text
// walked in place of its name, beneath the same root, where the kernel
// would follow it. A dry run (`dry`) opens nothing at the end: it follows
// a folder chain through what exists, and takes each missing level for a
// fresh folder still to be made (empty: every level below it is missing
// too, and `..` leaves it as it came).
int walk_beneath(int root, const char* path, std::size_t length, int flags, int& out, bool dry = false) noexcept {
  if (length > longest_path) return ENAMETOOLONG;
  if (length > 0 && path[0] == '/') return EPERM;
  text pending;  // what is left to walk
  if (!pending.append(path, length)) return ENOMEM;
  level_stack levels(root);
  int links = 0;
  std::size_t at = 0;
  char name[NAME_MAX + 1];
  char target[PATH_MAX];
  for (;;) {
    const char* p = pending.get();
    const std::size_t n = pending.length();
    while (at < n && p[at] == '/') ++at;
    if (at == n) {
      if (dry) return 0;
      // The path ends in a folder (empty, `.`, `..` or a closing '/').
      int cur = -1;
      if (int error = levels.current(cur)) return error;
      return levels.open(cur, ".", flags, out);
    }
    std::size_t end = at;
    while (end < n && p[end] != '/') ++end;
    const std::size_t len = end - at;
    const bool last = end == n && !dry;
    const int dots = dot_level(p + at, len);
    if (dots != 0) {
      if (dots == 2) {
        if (levels.depth() == 0) return EPERM;  // above the root
        levels.pop();
      }
      at = end;
      continue;
    }
    if (len > NAME_MAX) return ENAMETOOLONG;
    std::memcpy(name, p + at, len);
    name[len] = '\0';
    if (levels.in_folder_to_be_made()) {
      // A folder still to be made holds nothing: this level is made too.
      if (int error = levels.push(level_stack::to_be_made, name, len)) return error;
      at = end;
      continue;
    }
    int cur = -1;
    if (int error = levels.current(cur)) return error;

    unique_fd link;  // the link met, opened itself
    if (last) {
      int fd = -1;
      const int error = levels.open(cur, name, flags, fd);
      if (error == 0) {
        // O_PATH | O_NOFOLLOW opens a link itself: read its text from it.
        unique_fd opened(fd);
        struct stat st;
        if ((flags & O_PATH) != 0 && ::fstat(fd, &st) != 0) return errno;
        if ((flags & O_PATH) == 0 || !S_ISLNK(st.st_mode)) {
          out = opened.release();
          return 0;
        }
        link.reset(opened.release());
      } else {
        // O_NOFOLLOW met a link (ELOOP, or ENOTDIR where O_DIRECTORY is
        // checked first): the link opened itself, where it still is one.
        if (error != ELOOP && error != ENOTDIR) return error;
        if (levels.open(cur, name, O_PATH, fd) != 0) return error;
        unique_fd opened(fd);
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISLNK(st.st_mode)) return error;
        link.reset(opened.release());
      }
    } else {
      int fd = -1;
      if (int error = levels.open(cur, name, O_PATH, fd)) {
        if (dry && error == ENOENT) {
          if (int pushed = levels.push(level_stack::to_be_made, name, len)) return pushed;
          at = end;
          continue;
        }
        return error;
      }
      unique_fd level(fd);
      struct stat st;
      if (::fstat(fd, &st) != 0) return errno;
      if (S_ISDIR(st.st_mode)) {
        if (int error = levels.push(level.release(), name, len)) return error;
        at = end;
        continue;
      }
      if (!S_ISLNK(st.st_mode)) return ENOTDIR;
      link.reset(level.release());
    }
    // As the kernel: the bound on links first, then whether this one may
    // be followed, then its text.
    if (++links > max_links) return ELOOP;
    if (int error = may_follow(cur, link.get())) return error;
    const ssize_t linked = ::readlinkat(link.get(), "", target, sizeof target);
    if (linked < 0) return errno;
    if (static_cast<std::size_t>(linked) >= sizeof target) return ENAMETOOLONG;
    if (linked == 0) return ENOENT;
    // Absolute links are refused even where they point back inside: the
    // root's own name is the administrator's to spell, not a link's.
    if (target[0] == '/') return EPERM;
    if (is_magic(link.get(), target, static_cast<std::size_t>(linked))) return EPERM;
    // The link's text takes its name's place; the rest follows it.
    text next;
    if (!next.append(target, static_cast<std::size_t>(linked)) ||
        (end < n && (!next.append("/", 1) || !next.append(p + end, n - end))))
      return ENOMEM;
    pending = static_cast<text&&>(next);
    at = 0;
  }
}

}  // namespace

namespace {

// openat2 answers ELOOP for a magic link and for links past the bound
// alike: the walk, which tells them apart, says which (opening no more
// than O_PATH does).
int loop_or_magic(int root, const char* path, std::size_t length) noexcept {
  int fd = -1;
  const int error = walk_beneath(root, path, length, O_PATH, fd);
  if (fd >= 0) ::close(fd);
  return error == EPERM ? EPERM : ELOOP;
}

}  // namespace

int resolve(int root, const char* path, std::size_t length, int flags, int& out) noexcept {
  out = -1;
  if (length > longest_path) return ENAMETOOLONG;
  if (decide(root) == beneath_resolver::kernel) {
    // The kernel wants a zero-terminated text, and "." for the root.
    text copy;
    if (!copy.append(length == 0 ? "." : path, length == 0 ? 1 : length)) return ENOMEM;
    const int error = openat2_call(root, copy.get(), flags, beneath_flags, out);
    // EXDEV: a `..` or an absolute link out.
    if (error == EXDEV) return EPERM;
    if (error == ELOOP) return loop_or_magic(root, path, length);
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

namespace {

// A root by its name, one level at a time from "/" (or the working folder),
// each opened itself (O_PATH | O_NOFOLLOW): a level that is a link is
// ELOOP, as openat2's RESOLVE_NO_SYMLINKS answers.
int open_root_levels(const char* path, int& out) noexcept {
  const std::size_t n = std::strlen(path);
  if (n == 0) return ENOENT;
  if (n > longest_path) return ENAMETOOLONG;
  int fd;
  do fd = ::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  unique_fd here(fd);
  char name[NAME_MAX + 1];
  std::size_t at = 0;
  for (;;) {
    while (at < n && path[at] == '/') ++at;
    if (at == n) break;
    std::size_t end = at;
    while (end < n && path[end] != '/') ++end;
    if (end - at > NAME_MAX) return ENAMETOOLONG;
    std::memcpy(name, path + at, end - at);
    name[end - at] = '\0';
    if (int error = open_level(here.get(), name, O_PATH, fd)) return error;
    unique_fd level(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    here.reset(level.release());
    at = end;
  }
  out = here.release();
  return 0;
}

}  // namespace

int folder_open_root(const path_char* path, folder*& out, heap_array<path_char>& real,
                     std::size_t& real_length) noexcept {
  int fd = -1;
  // The kernel's way where it has it; else, or where a filter refuses
  // openat2, the same rule one level at a time.
  int error = ENOSYS;
  if (resolver.load(std::memory_order_relaxed) != beneath_resolver::walk)
    error = openat2_call(AT_FDCWD, path, O_PATH | O_DIRECTORY, RESOLVE_NO_SYMLINKS, fd);
  if (error == ENOSYS || error == EPERM) error = open_root_levels(path, fd);
  if (error != 0) return error;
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

// Which folder it is; a folder's size and time change with its entries,
// not with which folder it is, and are left 0.
int folder_identity(folder* f, file_identity& out) noexcept {
  struct stat st;
  if (::fstat(fd_of(f), &st) != 0) return errno;
  out = file_identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), 0, 0, 0};
  return 0;
}

void folder_close(folder* f) noexcept { ::close(fd_of(f)); }

int open_beneath(folder* root, const path_char* rest, open_mode mode, file*& out, opened_status* seen) noexcept {
  int fd = -1;
  if (int error = resolve(fd_of(root), rest, std::strlen(rest), open_flags(mode), fd)) return error;
  return finish_open(fd, mode, out, seen);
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

// The walk's own, whichever resolver opens: openat2 says that a level is
// missing, not which, nor where a later `..` would lead from it.
int chain_dry_run(folder* root, const path_char* rest, std::size_t length) noexcept {
  int fd = -1;
  return walk_beneath(fd_of(root), rest, length, O_PATH, fd, true);
}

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

int file_open_unnamed_in(folder* parent, file*& out) noexcept { return open_unnamed_at(fd_of(parent), out); }

int file_link_in(file* f, folder* parent, const path_char* name) noexcept { return link_at(f, fd_of(parent), name); }

int remove_folder_in(folder* parent, const path_char* name) noexcept {
  return ::unlinkat(fd_of(parent), name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int entry_identity_in(folder* parent, const path_char* name, std::uint64_t& device, std::uint64_t& inode) noexcept {
  return identity_at(fd_of(parent), name, device, inode);
}

beneath_resolver resolver_in_use() noexcept { return resolver.load(std::memory_order_relaxed); }

void resolver_force(beneath_resolver r) noexcept { resolver.store(r, std::memory_order_relaxed); }

void protected_links_force(int value) noexcept { protected_links.store(value, std::memory_order_relaxed); }

}  // namespace os
}  // namespace blobdepot::platform
