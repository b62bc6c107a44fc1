// What each system's confinement file (confine_linux.cpp, confine_win32.cpp)
// provides behind the entry points of confine.cpp, which add the fault
// seam. Internal to the platform layer; the rules of confine.h.
#pragma once

#include "platform/confine.h"

namespace blobdepot::platform::os {

int module_file_name(const void* address, heap_array<path_char>& out, std::size_t& length) noexcept;
std::int64_t steady_milliseconds() noexcept;
int query_identity(const path_char* path, file_identity& out) noexcept;
int folder_open_root(const path_char* path, folder*& out, heap_array<path_char>& real,
                     std::size_t& real_length) noexcept;
void folder_close(folder* f) noexcept;
int open_beneath(folder* root, const path_char* rest, open_mode mode, file*& out) noexcept;
int folder_open_beneath(folder* root, const path_char* rest, folder*& out) noexcept;
int parent_open_beneath(folder* root, const path_char* rest, folder*& parent,
                        std::size_t& leaf_at) noexcept;
int status_beneath(folder* root, const path_char* rest, file_status& out) noexcept;
int make_directory_in(folder* parent, const path_char* name) noexcept;
int remove_file_in(folder* parent, const path_char* name) noexcept;
int listing_start(folder* root, const path_char* rest, beneath_listing*& out, enum_entry& first) noexcept;
int listing_advance(beneath_listing* l, enum_entry& next, bool& more) noexcept;
void listing_stop(beneath_listing* l) noexcept;
int listing_status(beneath_listing* l, const enum_entry& entry, file_status& status) noexcept;
beneath_resolver resolver_in_use() noexcept;
void resolver_force(beneath_resolver r) noexcept;

}  // namespace blobdepot::platform::os
