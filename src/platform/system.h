// What each operating system's files (unix.cpp and beneath_linux.cpp,
// win32.cpp and beneath_win32.cpp) provide behind the shared entry points
// of platform.cpp, which add the fault seam, choose by the spot between a
// name and a root, and keep the rules common to both. Internal to the
// platform layer. Same failure rule as platform.h: 0, or a positive error
// number with the C library's values.
#pragma once

#include "platform/owned.h"
#include "platform/platform.h"

namespace blobdepot::platform::os {

int refused_kind_error() noexcept;
bool names_nothing(int error) noexcept;

// `seen`, where given, receives what the open's own check saw.
int file_open(const path_char* path, open_mode mode, file*& out, opened_status* seen = nullptr) noexcept;
// One read of at most `size` bytes; `got` == 0 only at the end of the file.
int file_read_some(file* f, void* buffer, std::size_t size, std::size_t& got) noexcept;
// One write of at most `size` bytes; `put` > 0 on success.
int file_write_some(file* f, const void* buffer, std::size_t size, std::size_t& put) noexcept;
int file_close(file* f) noexcept;
int file_size(file* f, std::uint64_t& size) noexcept;

int file_seek(file* f, std::uint64_t offset) noexcept;
int file_sync(file* f) noexcept;
int file_lock_once(file* f, bool& taken) noexcept;
int file_truncate(file* f, std::uint64_t bytes) noexcept;
int file_reserve(file* f, std::uint64_t bytes, bool& reserved) noexcept;
// By name; beneath a root through the held parent (below).
int file_open_unnamed(const path_char* target, file*& out) noexcept;
int file_link(file* f, const path_char* at) noexcept;
int remove_folder(const path_char* path) noexcept;
// Device and inode of the entry, a link at the last level not followed.
int entry_identity(const path_char* path, std::uint64_t& device, std::uint64_t& inode) noexcept;
int entry_identity_in(folder* parent, const path_char* name, std::uint64_t& device, std::uint64_t& inode) noexcept;
int remove_folder_in(folder* parent, const path_char* name) noexcept;
std::int64_t wall_seconds() noexcept;
void file_unlock(file* f) noexcept;
void pause_milliseconds(unsigned ms) noexcept;
int move_path(const path_char* from, const path_char* to, move_how how) noexcept;
// file_open for open_mode::append and open_mode::create.
int file_open_new_mode(const path_char* path, open_mode mode, file*& out, opened_status* seen = nullptr) noexcept;

int make_folder(const path_char* path) noexcept;
int remove_file(const path_char* path) noexcept;
std::size_t narrow_path(const char* bytes, std::size_t count, path_char* out) noexcept;
int query_status(const path_char* path, file_status& status) noexcept;
int stored_name(const path_char* path, path_char (&name)[entry_name_units]) noexcept;

// Listings, by name or beneath a root, as platform.h has them.
int enum_start(const spot& at, enumeration*& out, enum_entry& first) noexcept;
int enum_advance(enumeration* e, enum_entry& next, bool& more) noexcept;
void enum_stop(enumeration* e) noexcept;
// Only for an entry whose status the enumeration does not know.
int entry_status(enumeration* e, const enum_entry& entry, file_status& status) noexcept;

// ---- the process and held folders ------------------------------------------
int module_file_name(const void* address, heap_array<path_char>& out, std::size_t& length) noexcept;
std::int64_t steady_milliseconds() noexcept;
void* thread_value() noexcept;
bool set_thread_value(void* value) noexcept;
int query_identity(const path_char* path, file_identity& out) noexcept;
int entry_present(const path_char* path, bool& present) noexcept;
int folder_open_root(const path_char* path, folder*& out, heap_array<path_char>& real,
                     std::size_t& real_length) noexcept;
int folder_identity(folder* f, file_identity& out) noexcept;
void folder_close(folder* f) noexcept;

// ---- beneath a root ----------------------------------------------------------
// `rest` is relative to `root`, with the rules of platform.h's spots.
int open_beneath(folder* root, const path_char* rest, open_mode mode, file*& out,
                 opened_status* seen = nullptr) noexcept;
// The folder holding the last level of `rest`, and where that level's
// name starts in `rest`. A `rest` whose last level is empty, "." or ".."
// names no entry to make or remove: EINVAL.
int parent_open_beneath(folder* root, const path_char* rest, folder*& parent, std::size_t& leaf_at) noexcept;
int status_beneath(folder* root, const path_char* rest, file_status& out) noexcept;
// Windows: a level that names no plain file, or a whole that lies
// elsewhere, is EPERM by its text; 0 on Linux, where only opens can tell.
int refused_by_text(folder* root, const path_char* rest, std::size_t length) noexcept;
// The folder chain `rest`[0, length) resolved beneath `root` without
// making anything: existing levels opened as an open would, each missing
// one taken for a fresh folder (so that a later `..` climbs back out of
// it). 0 where the whole chain lies beneath the root, else what refused
// it, or an error that is no refusal (the climb that follows reports it).
int chain_dry_run(folder* root, const path_char* rest, std::size_t length) noexcept;
// One level `name` (no separator) of the held `parent`.
int make_folder_in(folder* parent, const path_char* name) noexcept;
int remove_file_in(folder* parent, const path_char* name) noexcept;
// Renames `from_name` of `from_parent` to `to_name` of `to_parent`, as
// move_path does; replace_durably flushes what it must.
int move_in(folder* from_parent, const path_char* from_name, folder* to_parent, const path_char* to_name,
            move_how how) noexcept;
// The unnamed file in the held `parent`, and its link as `name` there.
int file_open_unnamed_in(folder* parent, file*& out) noexcept;
int file_link_in(file* f, folder* parent, const path_char* name) noexcept;
beneath_resolver resolver_in_use() noexcept;
void resolver_force(beneath_resolver r) noexcept;

#if defined(_WIN32)
// GetLastError() as an error number, by the table of win32.cpp.
int last_error_number() noexcept;
// stored_name beneath a root: the last level as its folder keeps it.
int stored_name_beneath(folder* root, const path_char* rest, path_char (&name)[entry_name_units]) noexcept;
#else
// The flags of file_open for `mode`, and the checks that follow it on the
// descriptor (which it owns), for the opens beneath a root to share.
int open_flags(open_mode mode) noexcept;
int finish_open(int fd, open_mode mode, file*& out, opened_status* seen = nullptr) noexcept;
// The unnamed file in the folder `dirfd`, and its link as `name` in `dirfd`.
int open_unnamed_at(int dirfd, file*& out) noexcept;
int link_at(file* f, int dirfd, const char* name) noexcept;
int identity_at(int dirfd, const char* name, std::uint64_t& device, std::uint64_t& inode) noexcept;
// The status of what `fd` holds.
int descriptor_status(int fd, file_status& status) noexcept;
// renameat2's flags for `how`, and the flush of a folder by name.
int rename_flags(move_how how) noexcept;
int sync_folder_at(int dirfd, const char* name) noexcept;
// The status of `name` in the folder `dirfd`, not following a link.
int status_at(int dirfd, const char* name, bool& is_link, file_status& status) noexcept;
// Opens `path` (`length` bytes) beneath the folder `root` with the
// resolver in use; escapes are EPERM whichever resolver met them.
int resolve(int root, const char* path, std::size_t length, int flags, int& out) noexcept;
// The descriptor a held folder is.
int folder_descriptor(folder* f) noexcept;
// Tests: the walk takes fs.protected_symlinks to be `value` (-1: read it
// again).
void protected_links_force(int value) noexcept;
#endif

}  // namespace blobdepot::platform::os
