// What the two Windows files of the platform layer (win32.cpp and
// beneath_win32.cpp) share: the one system path that every spelling
// becomes, and what is asked of a handle. Internal to the platform layer.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <utility>

#include "platform/platform.h"

namespace blobdepot::platform::os {

// Text for the system, on the system's own heap: its failure is the call's
// ENOMEM like any other of the system's, and the allocation walks of the
// operations above keep counting only the operations' own memory.
class wide_text {
 public:
  wide_text() noexcept = default;
  explicit wide_text(std::size_t units) noexcept
      : data_(static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, units * sizeof(wchar_t)))) {}
  wide_text(const wide_text&) = delete;
  wide_text& operator=(const wide_text&) = delete;
  wide_text(wide_text&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
  wide_text& operator=(wide_text&& other) noexcept {
    std::swap(data_, other.data_);
    return *this;
  }
  ~wide_text() {
    if (data_ != nullptr) HeapFree(GetProcessHeap(), 0, data_);
  }
  explicit operator bool() const noexcept { return data_ != nullptr; }
  wchar_t* get() const noexcept { return data_; }
  wchar_t& operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  wchar_t* data_ = nullptr;
};

struct system_path {
  wide_text text;
  std::size_t length = 0;
  // Spelled in the device namespace (\\.\...), where a name reaches a
  // device as readily as a file: "\\.\C:", "\\.\PhysicalDrive0", "COM1"
  // (which the system's rules turn into "\\.\COM1").
  bool device = false;
  const wchar_t* get() const noexcept { return text.get(); }
};

// How the path will be used: as the whole name of what is opened, listed
// or made, or as a folder level that a longer path passes through (where
// the system keeps a level's trailing spaces, dropping only those of the
// last one: "dir \f.txt" is in "dir ", which a level "dir " must name).
enum class spelled { whole, level };

// Any spelling made into the literal \\?\ form by the system's own rules.
int to_system_path(const wchar_t* given, spelled use, system_path& out) noexcept;

// A system error as the C library's number.
int error_number(DWORD error) noexcept;

// Only a disk file that is neither a folder nor a volume; `size`, where
// given, receives its size from the same answer.
bool is_regular_file(HANDLE handle, std::uint64_t* size = nullptr) noexcept;

// A FILETIME as seconds and nanoseconds since 1970.
void set_time(const FILETIME& time, file_status& status) noexcept;

// The status of what `handle` holds.
int handle_status(HANDLE handle, file_status& status) noexcept;

// A listing by name: FindFirstFileExW's search of the folder `path`, which
// fetches the first entry; the next; a link's status by the folder's path
// and the entry's name.
int search_start(const wchar_t* path, HANDLE& out, enum_entry& first) noexcept;
int search_advance(HANDLE search, enum_entry& next, bool& more) noexcept;
int search_status(const wchar_t* folder, const enum_entry& entry, file_status& status) noexcept;

}  // namespace blobdepot::platform::os
