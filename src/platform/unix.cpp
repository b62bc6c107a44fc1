// POSIX side of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/fault.h"
#include "platform/platform.h"
#include "platform/stream.h"

namespace blobdepot::platform {

// The enumeration handle is the DIR stream itself: no allocation of ours.
struct dir_handle;

namespace {
DIR* stream_of(dir_handle* handle) noexcept { return reinterpret_cast<DIR*>(handle); }


file* open_stream(const char* path, open_mode mode) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::open)) return nullptr;
  file* f = stream_reserve();
  if (f == nullptr) return nullptr;
  std::FILE* stream = std::fopen(path, mode == open_mode::read ? "rb" : "wb");
  if (stream != nullptr && mode == open_mode::read) {
    // fopen reads a directory happily; the library counts it as a failed open.
    struct stat st;
    const bool stat_ok = ::fstat(::fileno(stream), &st) == 0;
    if (!stat_ok || S_ISDIR(st.st_mode)) {
      const int error = stat_ok ? EISDIR : errno;
      std::fclose(stream);
      stream = nullptr;
      errno = error;
    }
  }
  return stream_attach(f, stream);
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
  return reinterpret_cast<dir_handle*>(dir);
}

int dir_advance(dir_handle* handle, dir_entry_data& next) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::dir_advance)) return -1;
  return next_entry(stream_of(handle), next);
}

void dir_end(dir_handle* handle) noexcept {
  if (handle == nullptr) return;
  ::closedir(stream_of(handle));
}

}  // namespace blobdepot::platform
