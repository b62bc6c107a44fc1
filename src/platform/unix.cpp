// Linux side of the platform layer; opens beneath a root are in
// beneath_linux.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/owned.h"
#include "platform/system.h"

namespace blobdepot::platform {

// A file is its descriptor; an enumeration is a listing (below).
struct file;
struct enumeration;

namespace os {
namespace {

// Descriptor n travels as the address n + 1, so that no descriptor is null.
file* file_of(int fd) noexcept { return reinterpret_cast<file*>(static_cast<std::intptr_t>(fd) + 1); }
int fd_of(file* f) noexcept { return static_cast<int>(reinterpret_cast<std::intptr_t>(f) - 1); }

file_kind kind_of(mode_t mode) noexcept {
  if (S_ISREG(mode)) return file_kind::regular;
  if (S_ISDIR(mode)) return file_kind::folder;
  if (S_ISFIFO(mode)) return file_kind::fifo;
  if (S_ISSOCK(mode)) return file_kind::socket;
  if (S_ISCHR(mode)) return file_kind::char_device;
  if (S_ISBLK(mode)) return file_kind::block_device;
  return file_kind::other;
}

void fill_status(const struct stat& st, file_status& status) noexcept {
  status.kind = kind_of(st.st_mode);
  status.size = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  status.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  status.mtime_ns = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
}

// Closes `fd` on the way out of a failed open, keeping the open's answer.
int refuse(int fd, int error) noexcept {
  ::close(fd);
  return error;
}

// O_NONBLOCK: a FIFO must not hold the open until a peer appears (a regular
// file ignores the flag). O_CLOEXEC: a program the server starts meanwhile
// must not inherit the file. O_NOCTTY: a terminal never becomes the
// server's.
int open_path(const char* path, open_mode mode, file*& out, opened_status* seen) noexcept {
  out = nullptr;
  // Not O_TRUNC: an existing file is emptied only once it is known to be
  // a regular file that the store goes on to write.
  const int flags = open_flags(mode);
  int fd;
  do fd = ::open(path, flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  return finish_open(fd, mode, out, seen);
}

}  // namespace

int open_flags(open_mode mode) noexcept {
  constexpr int common = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  switch (mode) {
    case open_mode::read:
      return O_RDONLY | common;
    case open_mode::write:
    case open_mode::overwrite:
      break;
    case open_mode::append:
      return O_WRONLY | O_CREAT | O_APPEND | common;
    case open_mode::create:
      // O_EXCL: a link standing at the name is not followed.
      return O_WRONLY | O_CREAT | O_EXCL | common;
  }
  return O_WRONLY | O_CREAT | common;
}

// What every open of a file checks once the descriptor is there; owns `fd`.
int finish_open(int fd, open_mode mode, file*& out, opened_status* seen) noexcept {
  out = nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0) return refuse(fd, errno);
  if (mode == open_mode::read) {
    // Loads read regular files only: a device may never end, a FIFO or
    // socket may never answer.
    if (S_ISDIR(st.st_mode)) return refuse(fd, EISDIR);
    if (!S_ISREG(st.st_mode)) return refuse(fd, refused_kind_error());
  } else if (mode == open_mode::append || mode == open_mode::create) {
    // Appends go to regular files only: a device or FIFO has no end to
    // append at, and nothing is ever truncated.
    if (!S_ISREG(st.st_mode)) return refuse(fd, refused_kind_error());
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    // A peer may stop reading at any time, and with it comes SIGPIPE.
    return refuse(fd, refused_kind_error());
  } else if (mode == open_mode::write && S_ISREG(st.st_mode) && st.st_size != 0) {
    // Only a file that holds something is emptied: truncating a new file
    // would make ext4 write it back at the close, as it does after O_TRUNC.
    if (::ftruncate(fd, 0) != 0) return refuse(fd, errno);
    st.st_size = 0;
  }
  if (seen != nullptr) *seen = opened_status{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size)};
  out = file_of(fd);
  return 0;
}

// What the system itself answers for a socket, or a FIFO without a reader.
int refused_kind_error() noexcept { return ENXIO; }

bool names_nothing(int error) noexcept {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == EILSEQ ||
         error == EINVAL;
}

int file_open(const path_char* path, open_mode mode, file*& out, opened_status* seen) noexcept {
  return open_path(path, mode, out, seen);
}

int file_read_some(file* f, void* buffer, std::size_t size, std::size_t& got) noexcept {
  ssize_t n;
  do n = ::read(fd_of(f), buffer, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  got = static_cast<std::size_t>(n);
  return 0;
}

int file_write_some(file* f, const void* buffer, std::size_t size, std::size_t& put) noexcept {
  ssize_t n;
  do n = ::write(fd_of(f), buffer, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  if (n == 0) return EIO;  // no progress, and no reason given
  put = static_cast<std::size_t>(n);
  return 0;
}

int file_close(file* f) noexcept {
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(fd_of(f)) != 0 && errno != EINTR) return errno;
  return 0;
}

int file_size(file* f, std::uint64_t& size) noexcept {
  struct stat st;
  if (::fstat(fd_of(f), &st) != 0) return errno;
  size = static_cast<std::uint64_t>(st.st_size < 0 ? 0 : st.st_size);
  return 0;
}

int file_open_new_mode(const path_char* path, open_mode mode, file*& out, opened_status* seen) noexcept {
  return open_path(path, mode, out, seen);
}

int file_seek(file* f, std::uint64_t offset) noexcept {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return EINVAL;
  return ::lseek(fd_of(f), static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int file_sync(file* f) noexcept { return ::fsync(fd_of(f)) == 0 ? 0 : errno; }

// The byte the module locks, far past any file's content.
constexpr off_t lock_byte = INT64_MAX - 1;

// An open-file-description lock: it belongs to this open of the file, so
// two threads of the server, each with its own open, exclude each other
// (a process-wide fcntl lock would let them both through).
int file_lock_once(file* f, bool& taken) noexcept {
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = lock_byte;
  lock.l_len = 1;
  if (::fcntl(fd_of(f), F_OFD_SETLK, &lock) == 0) {
    taken = true;
    return 0;
  }
  taken = false;
  return errno == EAGAIN || errno == EACCES || errno == EINTR ? 0 : errno;
}

void file_unlock(file* f) noexcept {
  struct flock lock{};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = lock_byte;
  lock.l_len = 1;
  ::fcntl(fd_of(f), F_OFD_SETLK, &lock);
}

int file_truncate(file* f, std::uint64_t bytes) noexcept {
  if (bytes > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
  int result;
  do result = ::ftruncate(fd_of(f), static_cast<off_t>(bytes));
  while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

int file_reserve(file* f, std::uint64_t bytes, bool& reserved) noexcept {
  reserved = false;
  if (bytes == 0) return 0;
  if (bytes > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
  int result;
  do result = ::fallocate(fd_of(f), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  while (result != 0 && errno == EINTR);
  if (result == 0) {
    reserved = true;
    return 0;
  }
  // No allocation here (a device, a file system without it): the store goes
  // on as before, and a full disk shows at a write.
  return errno == EOPNOTSUPP || errno == ENOSYS || errno == ENODEV || errno == ESPIPE ? 0 : errno;
}

namespace {

// The open of an unnamed file in the folder `dirfd`/`name`.
int open_unnamed(int dirfd, const char* name, file*& out) noexcept {
  int fd;
  do fd = ::openat(dirfd, name, O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Old kernels and some file systems (EISDIR: O_TMPFILE read as a bare
    // O_DIRECTORY) make none: the caller names its file instead.
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? EOPNOTSUPP : errno;
  }
  return finish_open(fd, open_mode::create, out);
}

}  // namespace

int file_open_unnamed(const path_char* target, file*& out) noexcept {
  const char* slash = std::strrchr(target, '/');
  if (slash == nullptr) return open_unnamed(AT_FDCWD, ".", out);
  if (slash == target) return open_unnamed(AT_FDCWD, "/", out);
  const std::size_t n = static_cast<std::size_t>(slash - target);
  heap_array<char> folder(n + 1);
  if (!folder) return ENOMEM;
  std::memcpy(folder.get(), target, n);
  folder[n] = '\0';
  return open_unnamed(AT_FDCWD, folder.get(), out);
}

int open_unnamed_at(int dirfd, file*& out) noexcept { return open_unnamed(dirfd, ".", out); }

// Through /proc/self/fd, which needs no capability (AT_EMPTY_PATH needs
// CAP_DAC_READ_SEARCH, which the server's account lacks); AT_EMPTY_PATH
// where /proc is not mounted.
int link_at(file* f, int dirfd, const char* name) noexcept {
  char proc[32];
  ::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_of(f));
  if (::linkat(AT_FDCWD, proc, dirfd, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  if (error != ENOENT) return error;
  struct stat st;
  if (::stat("/proc/self/fd", &st) == 0) return error;
  return ::linkat(fd_of(f), "", dirfd, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

int file_link(file* f, const path_char* at) noexcept { return link_at(f, AT_FDCWD, at); }

int remove_folder(const path_char* path) noexcept { return ::rmdir(path) == 0 ? 0 : errno; }

int identity_at(int dirfd, const char* name, std::uint64_t& device, std::uint64_t& inode) noexcept {
  struct stat st;
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  device = static_cast<std::uint64_t>(st.st_dev);
  inode = static_cast<std::uint64_t>(st.st_ino);
  return 0;
}

int entry_identity(const path_char* path, std::uint64_t& device, std::uint64_t& inode) noexcept {
  return identity_at(AT_FDCWD, path, device, inode);
}

std::int64_t wall_seconds() noexcept { return static_cast<std::int64_t>(::time(nullptr)); }

void pause_milliseconds(unsigned ms) noexcept {
  struct timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

int rename_flags(move_how how) noexcept { return how == move_how::keep ? RENAME_NOREPLACE : 0; }

int sync_folder_at(int dirfd, const char* name) noexcept {
  const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

int move_path(const path_char* from, const path_char* to, move_how how) noexcept {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, static_cast<unsigned>(rename_flags(how))) != 0) return errno;
  if (how != move_how::replace_durably) return 0;
  // The rename reaches the disk with the folder that holds the name.
  const char* slash = std::strrchr(to, '/');
  if (slash == nullptr) return sync_folder_at(AT_FDCWD, ".");
  if (slash == to) return sync_folder_at(AT_FDCWD, "/");
  const std::size_t n = static_cast<std::size_t>(slash - to);
  heap_array<char> folder(n + 1);
  if (!folder) return ENOMEM;
  std::memcpy(folder.get(), to, n);
  folder[n] = '\0';
  return sync_folder_at(AT_FDCWD, folder.get());
}

int make_folder(const path_char* path) noexcept { return ::mkdir(path, 0777) == 0 ? 0 : errno; }

// unlink, unlike remove(), never deletes a directory.
int remove_file(const path_char* path) noexcept { return ::unlink(path) == 0 ? 0 : errno; }

// A name here is its bytes.
std::size_t narrow_path(const char* bytes, std::size_t count, path_char* out) noexcept {
  if (out != nullptr) {
    std::memcpy(out, bytes, count);
    out[count] = '\0';
  }
  return count + 1;
}

int descriptor_status(int fd, file_status& status) noexcept {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  fill_status(st, status);
  return 0;
}

int status_at(int dirfd, const char* name, bool& is_link, file_status& status) noexcept {
  struct stat st;
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  is_link = S_ISLNK(st.st_mode);
  fill_status(st, status);
  return 0;
}

int query_status(const path_char* path, file_status& status) noexcept {
  struct stat st;
  if (::stat(path, &st) != 0) return errno;
  fill_status(st, status);
  return 0;
}

int entry_present(const path_char* path, bool& present) noexcept {
  struct stat st;
  if (::lstat(path, &st) == 0) {
    present = true;
    return 0;
  }
  present = false;
  return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
}

// The bytes are the name: no other spelling of it is stored.
int stored_name(const path_char*, path_char (&)[entry_name_units]) noexcept { return ENOSYS; }

// ---- listing a folder --------------------------------------------------------

// A listing: the folder's stream and, beneath a root, the root and the
// folder's path beneath it with room for one more name, where a link's
// path is spelled to resolve it beneath the root.
struct listing {
  DIR* dir;
  int root;            // -1: listed by name
  char* path;          // heap, beneath a root only: the folder's rest, '/', room for a name
  std::size_t prefix;  // units of `path` before the name
};

namespace {

listing* listing_of(enumeration* e) noexcept { return reinterpret_cast<listing*>(e); }

void close_listing(listing* l) noexcept {
  if (l->dir != nullptr) ::closedir(l->dir);
  heap_free(l->path);
  heap_free(l);
}

// The status of the entry `name`, links followed: by name through the
// folder's descriptor; beneath a root a link is resolved beneath it, and
// anything else is taken through the descriptor without following.
int listed_status(listing* l, const char* name, file_status& status) noexcept {
  struct stat st;
  if (l->root < 0) {
    if (::fstatat(::dirfd(l->dir), name, &st, 0) != 0) return errno;
    fill_status(st, status);
    return 0;
  }
  bool is_link = false;
  if (int error = status_at(::dirfd(l->dir), name, is_link, status)) return error;
  if (!is_link) return 0;
  const std::size_t n = std::strlen(name);
  std::memcpy(l->path + l->prefix, name, n + 1);
  int fd = -1;
  if (int error = resolve(l->root, l->path, l->prefix + n, O_PATH, fd)) return error;
  const int error = descriptor_status(fd, status);
  ::close(fd);
  return error;
}

// 1 entry, 0 end, or -error. Links and unknown types are decided by their
// status, so a link to a folder counts as one.
int next_listed(listing* l, enum_entry& out) noexcept {
  errno = 0;
  const dirent* ent = ::readdir(l->dir);
  if (ent == nullptr) return errno == 0 ? 0 : -errno;
  const std::size_t len = std::strlen(ent->d_name);
  const std::size_t n = len < entry_name_units - 1 ? len : entry_name_units - 1;
  std::memcpy(out.name, ent->d_name, n);
  out.name[n] = '\0';
  out.status_known = false;
  if (ent->d_type == DT_DIR) {
    out.is_dir = true;
  } else if (ent->d_type == DT_LNK || ent->d_type == DT_UNKNOWN) {
    file_status st;
    out.is_dir = listed_status(l, ent->d_name, st) == 0 && st.kind == file_kind::folder;
  } else {
    out.is_dir = false;
  }
  return 1;
}

}  // namespace

int enum_start(const spot& at, enumeration*& out, enum_entry& first) noexcept {
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
  const std::size_t n = std::strlen(at.path);
  int fd = -1;
  if (at.root == nullptr) {
    fd = ::open(at.path, flags);
    if (fd < 0) return errno;
  } else if (int error = resolve(folder_descriptor(at.root), at.path, n, flags, fd)) {
    return error;
  }
  void* block = heap_alloc(sizeof(listing));
  if (block == nullptr) return refuse(fd, ENOMEM);
  auto* l = static_cast<listing*>(block);
  *l = listing{nullptr, -1, nullptr, 0};
  if (at.root != nullptr) {
    l->root = folder_descriptor(at.root);
    l->path = static_cast<char*>(heap_alloc(n + 1 + NAME_MAX + 1));
    if (l->path == nullptr) {
      close_listing(l);
      return refuse(fd, ENOMEM);
    }
    std::memcpy(l->path, at.path, n);
    l->prefix = n;
    if (n > 0 && at.path[n - 1] != '/') l->path[l->prefix++] = '/';
  }
  l->dir = ::fdopendir(fd);
  if (l->dir == nullptr) {
    const int error = errno;
    close_listing(l);
    return refuse(fd, error);
  }
  const int got = next_listed(l, first);
  if (got != 1) {
    close_listing(l);
    return got == 0 ? ENOENT : -got;
  }
  out = reinterpret_cast<enumeration*>(l);
  return 0;
}

int enum_advance(enumeration* e, enum_entry& next, bool& more) noexcept {
  const int got = next_listed(listing_of(e), next);
  if (got < 0) return -got;
  more = got == 1;
  return 0;
}

void enum_stop(enumeration* e) noexcept { close_listing(listing_of(e)); }

// Relative to the open folder: the kernel does not walk its path again.
int entry_status(enumeration* e, const enum_entry& entry, file_status& status) noexcept {
  return listed_status(listing_of(e), entry.name, status);
}

}  // namespace os
}  // namespace blobdepot::platform
