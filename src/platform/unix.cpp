// POSIX side of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/system.h"

namespace blobdepot::platform {

// Neither needs memory of ours: a file is its descriptor, an enumeration
// its DIR stream.
struct file;
struct enumeration;

namespace os {
namespace {

// Descriptor n travels as the address n + 1, so that no descriptor is null.
file* file_of(int fd) noexcept { return reinterpret_cast<file*>(static_cast<std::intptr_t>(fd) + 1); }
int fd_of(file* f) noexcept { return static_cast<int>(reinterpret_cast<std::intptr_t>(f) - 1); }
DIR* dir_of(enumeration* e) noexcept { return reinterpret_cast<DIR*>(e); }

file_kind kind_of(mode_t mode) noexcept {
  if (S_ISREG(mode)) return file_kind::regular;
  if (S_ISDIR(mode)) return file_kind::directory;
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
int open_path(const char* path, open_mode mode, file*& out) noexcept {
  out = nullptr;
  // Not O_TRUNC: an existing file is emptied only once it is known to be
  // a regular file that the store goes on to write.
  const int flags = open_flags(mode);
  int fd;
  do fd = ::open(path, flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  return finish_open(fd, mode, out);
}

}  // namespace

int open_flags(open_mode mode) noexcept {
  constexpr int common = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  return mode == open_mode::read ? O_RDONLY | common : O_WRONLY | O_CREAT | common;
}

// What every open of a file checks once the descriptor is there; owns `fd`.
int finish_open(int fd, open_mode mode, file*& out) noexcept {
  out = nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0) return refuse(fd, errno);
  if (mode == open_mode::read) {
    // Loads read regular files only: a device may never end, a FIFO or
    // socket may never answer.
    if (S_ISDIR(st.st_mode)) return refuse(fd, EISDIR);
    if (!S_ISREG(st.st_mode)) return refuse(fd, refused_kind_error());
  } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    // A peer may stop reading at any time, and with it comes SIGPIPE.
    return refuse(fd, refused_kind_error());
  } else if (S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    // Only a file that holds something is emptied: truncating a new file
    // would make ext4 write it back at the close, as it does after O_TRUNC.
    return refuse(fd, errno);
  }
  out = file_of(fd);
  return 0;
}

// What the system itself answers for a socket, or a FIFO without a reader.
int refused_kind_error() noexcept { return ENXIO; }

bool names_nothing(int error) noexcept {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == EILSEQ ||
         error == EINVAL;
}

int file_open(const path_char* path, open_mode mode, file*& out) noexcept { return open_path(path, mode, out); }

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

int make_directory(const path_char* path) noexcept { return ::mkdir(path, 0777) == 0 ? 0 : errno; }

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

// The bytes are the name: no other spelling of it is stored.
int stored_name(const path_char*, path_char (&)[entry_name_units]) noexcept { return ENOSYS; }

namespace {

// Copies one readdir entry; links and unknown types are decided by a
// status query that follows links, so a link to a directory counts as one.
void fill_entry(DIR* dir, const dirent* ent, enum_entry& out) noexcept {
  const std::size_t len = std::strlen(ent->d_name);
  const std::size_t n = len < entry_name_units - 1 ? len : entry_name_units - 1;
  std::memcpy(out.name, ent->d_name, n);
  out.name[n] = '\0';
  out.status_known = false;
  switch (ent->d_type) {
    case DT_DIR:
      out.is_dir = true;
      break;
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat st;
      out.is_dir = ::fstatat(::dirfd(dir), ent->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
      break;
    }
    default:
      out.is_dir = false;
  }
}

// 1 entry, 0 end, or -error.
int next_entry(DIR* dir, enum_entry& out) noexcept {
  errno = 0;
  const dirent* ent = ::readdir(dir);
  if (ent == nullptr) return errno == 0 ? 0 : -errno;
  fill_entry(dir, ent, out);
  return 1;
}

}  // namespace

int enum_start(const path_char* path, enumeration*& out, enum_entry& first) noexcept {
  out = nullptr;
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) return refuse(fd, errno);
  const int got = next_entry(dir, first);
  if (got != 1) {
    ::closedir(dir);
    return got == 0 ? ENOENT : -got;
  }
  out = reinterpret_cast<enumeration*>(dir);
  return 0;
}

int enum_advance(enumeration* e, enum_entry& next, bool& more) noexcept {
  const int got = next_entry(dir_of(e), next);
  if (got < 0) return -got;
  more = got == 1;
  return 0;
}

void enum_stop(enumeration* e) noexcept { ::closedir(dir_of(e)); }

// Relative to the open folder: the kernel does not walk its path again.
int entry_status(enumeration* e, const path_char*, const enum_entry& entry,
                 file_status& status) noexcept {
  struct stat st;
  if (::fstatat(::dirfd(dir_of(e)), entry.name, &st, 0) != 0) return errno;
  fill_status(st, status);
  return 0;
}

}  // namespace os
}  // namespace blobdepot::platform
