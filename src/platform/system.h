// What each operating system's file (unix.cpp, win32.cpp) provides behind
// the shared entry points of platform.cpp, which add the fault seam and
// the rules common to both. Internal to the platform layer. Same failure
// rule as platform.h: 0, or a positive error number with the C library's
// values.
#pragma once

#include "platform/platform.h"

namespace blobdepot::platform::os {

int refused_kind_error() noexcept;
bool names_nothing(int error) noexcept;

int file_open(const path_char* path, open_mode mode, file*& out) noexcept;
// One read of at most `size` bytes; `got` == 0 only at the end of the file.
int file_read_some(file* f, void* buffer, std::size_t size, std::size_t& got) noexcept;
// One write of at most `size` bytes; `put` > 0 on success.
int file_write_some(file* f, const void* buffer, std::size_t size, std::size_t& put) noexcept;
int file_close(file* f) noexcept;
int file_size(file* f, std::uint64_t& size) noexcept;

int make_directory(const path_char* path) noexcept;
int remove_file(const path_char* path) noexcept;
std::size_t narrow_path(const char* bytes, std::size_t count, path_char* out) noexcept;
int query_status(const path_char* path, file_status& status) noexcept;
int stored_name(const path_char* path, path_char (&name)[entry_name_units]) noexcept;

int enum_start(const path_char* path, enumeration*& out, enum_entry& first) noexcept;
int enum_advance(enumeration* e, enum_entry& next, bool& more) noexcept;
void enum_stop(enumeration* e) noexcept;
// Only for an entry whose status the enumeration does not know.
int entry_status(enumeration* e, const path_char* folder, const enum_entry& entry,
                 file_status& status) noexcept;

#if defined(_WIN32)
// GetLastError() as an error number, by the table of win32.cpp.
int last_error_number() noexcept;
#else
// The flags of file_open for `mode`, and the checks that follow it on the
// descriptor (which it owns), for the opens beneath a root to share.
int open_flags(open_mode mode) noexcept;
int finish_open(int fd, open_mode mode, file*& out) noexcept;
// The status of what `fd` holds.
int descriptor_status(int fd, file_status& status) noexcept;
// The status of `name` in the folder `dirfd`, not following a link.
int status_at(int dirfd, const char* name, bool& is_link, file_status& status) noexcept;
#endif

}  // namespace blobdepot::platform::os
