// Windows side of the calls that keep a failed write from costing a file:
// a size set, a reservation (never tried there) and unnamed files (which
// Windows has not: a replacement names its file).
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "platform/system.h"

namespace blobdepot::platform::os {

int file_truncate(file* f, std::uint64_t bytes) noexcept {
  if (bytes > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(bytes);
  if (SetFileInformationByHandle(reinterpret_cast<HANDLE>(f), FileEndOfFileInfo, &end, sizeof end)) return 0;
  return last_error_number();
}

int file_reserve(file*, std::uint64_t, bool& reserved) noexcept {
  reserved = false;
  return 0;
}

int file_open_unnamed(const path_char*, file*& out) noexcept {
  out = nullptr;
  return EOPNOTSUPP;
}

int file_link(file*, const path_char*) noexcept { return EOPNOTSUPP; }

int file_open_unnamed_in(folder*, file*& out) noexcept {
  out = nullptr;
  return EOPNOTSUPP;
}

int file_link_in(file*, folder*, const path_char*) noexcept { return EOPNOTSUPP; }

}  // namespace blobdepot::platform::os

namespace blobdepot::platform::os {

// Folders a failed move made stay on Windows, and no move is taken for a
// move onto itself before the system says so.
int remove_folder(const path_char*) noexcept { return EOPNOTSUPP; }
int remove_folder_in(folder*, const path_char*) noexcept { return EOPNOTSUPP; }
int entry_identity(const path_char*, std::uint64_t&, std::uint64_t&) noexcept { return EOPNOTSUPP; }
int entry_identity_in(folder*, const path_char*, std::uint64_t&, std::uint64_t&) noexcept { return EOPNOTSUPP; }

std::int64_t wall_seconds() noexcept {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // 100 ns ticks since 1601.
  return static_cast<std::int64_t>(ticks / 10000000u) - 11644473600LL;
}

}  // namespace blobdepot::platform::os
