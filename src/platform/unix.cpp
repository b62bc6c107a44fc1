// POSIX side of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fault.h"
#include "platform/platform.h"

namespace blobdepot::platform {

struct file {
  std::FILE* stream;
};

namespace {

// The stream's own buffer. Data moves in 4096-byte blocks and in segments
// of at most 64 KiB; with the C library's default buffer (one file system
// block) every one of them is a system call, which costs more than the copy
// on a warm cache. 256 KiB makes it one call per 256 KiB for one extra copy
// that stays in the processor's cache; larger buffers gain nothing more.
constexpr std::size_t stream_buffer_bytes = 256 * 1024;
// The kernel copies into the buffer fastest when it starts on a cache line.
constexpr std::size_t stream_buffer_alignment = 64;

}  // namespace

struct dir_handle {
  DIR* dir;
};

void* heap_alloc(std::size_t bytes) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::alloc)) return nullptr;
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) errno = ENOMEM;
  return block;
}

void heap_free(void* block) noexcept { std::free(block); }

namespace {

file* open_stream(const char* path, open_mode mode) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::open)) return nullptr;
  std::FILE* stream = std::fopen(path, mode == open_mode::read ? "rb" : "wb");
  if (stream == nullptr) return nullptr;
  if (mode == open_mode::read) {
    // fopen reads a directory happily; the library counts it as a failed open.
    struct stat st;
    const bool stat_ok = ::fstat(::fileno(stream), &st) == 0;
    if (!stat_ok || S_ISDIR(st.st_mode)) {
      const int error = stat_ok ? EISDIR : errno;
      std::fclose(stream);
      errno = error;
      return nullptr;
    }
  }
  // The record and the stream's buffer in one block, released together by
  // file_close. Without room for the buffer the stream keeps its own.
  auto* f = static_cast<file*>(std::malloc(sizeof(file) + stream_buffer_alignment + stream_buffer_bytes));
  if (f != nullptr) {
    const std::uintptr_t after = reinterpret_cast<std::uintptr_t>(f + 1);
    const std::uintptr_t aligned = (after + stream_buffer_alignment - 1) & ~(stream_buffer_alignment - 1);
    std::setvbuf(stream, reinterpret_cast<char*>(aligned), _IOFBF, stream_buffer_bytes);
  } else {
    f = static_cast<file*>(std::malloc(sizeof(file)));
    if (f == nullptr) {
      std::fclose(stream);
      errno = ENOMEM;
      return nullptr;
    }
  }
  // One call on one thread owns the stream: its lock would be pure cost.
  __fsetlocking(stream, FSETLOCKING_BYCALLER);
  f->stream = stream;
  return f;
}

}  // namespace

// On POSIX the Unicode path is UTF-8 bytes and the raw path is the
// argument's own bytes: both go to the same narrow open.
file* file_open(const path_char* path, open_mode mode) noexcept {
  return open_stream(path, mode);
}

file* file_open_raw(const char* path, open_mode mode) noexcept {
  return open_stream(path, mode);
}

std::ptrdiff_t file_read(file* f, void* buffer, std::size_t size) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::read)) return -1;
  errno = 0;
  const std::size_t got = std::fread(buffer, 1, size, f->stream);
  if (got < size && std::ferror(f->stream)) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

bool file_write(file* f, const void* buffer, std::size_t size) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::write)) return false;
  errno = 0;
  if (std::fwrite(buffer, size, 1, f->stream) == 1) return true;
  if (errno == 0) errno = EIO;
  return false;
}

int file_close(file* f) noexcept {
  errno = 0;
  int result = std::fclose(f->stream) == 0 ? 0 : (errno != 0 ? errno : EIO);
  std::free(f);
  if (BLOBDEPOT_FAULT(fault_op::close)) result = errno;
  return result;
}

bool make_directory(const path_char* path) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::make_directory)) return false;
  return ::mkdir(path, 0777) == 0;
}

namespace {

bool unlink_path(const char* path) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::remove)) return false;
  // unlink, unlike remove(), never deletes a directory.
  return ::unlink(path) == 0;
}

}  // namespace

bool remove_file(const path_char* path) noexcept { return unlink_path(path); }

bool remove_file_raw(const char* path) noexcept { return unlink_path(path); }

bool query_status(const path_char* path, file_status& status) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::status)) return false;
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  if (st.st_size > INT32_MAX) {
    errno = EOVERFLOW;
    return false;
  }
  status.is_dir = S_ISDIR(st.st_mode);
  status.size = static_cast<std::int32_t>(st.st_size);
  status.mtime = static_cast<std::int64_t>(st.st_mtime);
  return true;
}

namespace {

// Copies one readdir entry; links and unknown types are decided by a
// status query that follows links, so a link to a directory counts as one.
void fill_entry(DIR* dir, const dirent* ent, dir_entry_data& out) noexcept {
  const std::size_t len = std::strlen(ent->d_name);
  const std::size_t n = len < entry_name_units - 1 ? len : entry_name_units - 1;
  std::memcpy(out.name, ent->d_name, n);
  out.name[n] = '\0';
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

// 1 entry, 0 end, -1 error.
int next_entry(DIR* dir, dir_entry_data& out) noexcept {
  errno = 0;
  const dirent* ent = ::readdir(dir);
  if (ent == nullptr) return errno == 0 ? 0 : -1;
  const int saved = errno;
  fill_entry(dir, ent, out);
  errno = saved;
  return 1;
}

}  // namespace

dir_handle* dir_begin(const path_char* path, dir_entry_data& first) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::dir_open)) return nullptr;
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return nullptr;
  const int got = next_entry(dir, first);
  if (got != 1) {
    const int error = got == 0 ? ENOENT : errno;
    ::closedir(dir);
    errno = error;
    return nullptr;
  }
  auto* handle = static_cast<dir_handle*>(std::malloc(sizeof(dir_handle)));
  if (handle == nullptr) {
    ::closedir(dir);
    errno = ENOMEM;
    return nullptr;
  }
  handle->dir = dir;
  return handle;
}

int dir_advance(dir_handle* handle, dir_entry_data& next) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::dir_advance)) return -1;
  return next_entry(handle->dir, next);
}

void dir_end(dir_handle* handle) noexcept {
  if (handle == nullptr) return;
  ::closedir(handle->dir);
  std::free(handle);
}

}  // namespace blobdepot::platform
