// The platform's entry points: the fault seam in one place for both
// systems, then the system's own call; reads and writes loop here until
// the whole request is served.
#include "platform/fault.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace blobdepot::platform {

int refused_kind_error() noexcept { return os::refused_kind_error(); }

bool names_nothing(int error) noexcept { return os::names_nothing(error); }

int file_open(const path_char* path, open_mode mode, file*& out) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::open)) return error;
  return os::file_open(path, mode, out);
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

int make_directory(const path_char* path) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::make_directory)) return error;
  return os::make_directory(path);
}

int remove_file(const path_char* path) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::remove)) return error;
  return os::remove_file(path);
}

std::size_t narrow_path(const char* bytes, std::size_t count, path_char* out) noexcept {
  return os::narrow_path(bytes, count, out);
}

int query_status(const path_char* path, file_status& status) noexcept {
  if (int error = BLOBDEPOT_FAULT(fault_op::status)) return error;
  return os::query_status(path, status);
}

int stored_name(const path_char* path, path_char (&name)[entry_name_units]) noexcept {
  name[0] = 0;
  return os::stored_name(path, name);
}

int enum_start(const path_char* path, enumeration*& out, enum_entry& first) noexcept {
  out = nullptr;
  if (int error = BLOBDEPOT_FAULT(fault_op::dir_open)) return error;
  return os::enum_start(path, out, first);
}

int enum_advance(enumeration* e, enum_entry& next, bool& more) noexcept {
  more = false;
  if (int error = BLOBDEPOT_FAULT(fault_op::dir_advance)) return error;
  return os::enum_advance(e, next, more);
}

void enum_stop(enumeration* e) noexcept {
  if (e != nullptr) os::enum_stop(e);
}

int entry_status(enumeration* e, const path_char* folder, const enum_entry& entry,
                 file_status& status) noexcept {
  // No query where the enumeration already knows it.
  if (entry.status_known) {
    status = entry.status;
    return 0;
  }
  if (int error = BLOBDEPOT_FAULT(fault_op::status)) return error;
  return os::entry_status(e, folder, entry, status);
}

}  // namespace blobdepot::platform
