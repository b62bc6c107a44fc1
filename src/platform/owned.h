// Owners for what the platform layer hands out, so that every return of a
// call releases its files, buffers and enumerations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/platform.h"

namespace blobdepot::platform {

// A heap array of trivially copyable elements from heap_alloc.
template <typename T>
class heap_array {
 public:
  heap_array() noexcept = default;
  // Empty when memory cannot be had.
  explicit heap_array(std::size_t count) noexcept
      : data_(count <= SIZE_MAX / sizeof(T) ? static_cast<T*>(heap_alloc(count * sizeof(T))) : nullptr) {}
  heap_array(const heap_array&) = delete;
  heap_array& operator=(const heap_array&) = delete;
  heap_array(heap_array&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
  heap_array& operator=(heap_array&& other) noexcept {
    std::swap(data_, other.data_);
    return *this;
  }
  ~heap_array() { heap_free(data_); }

  explicit operator bool() const noexcept { return data_ != nullptr; }
  T* get() const noexcept { return data_; }
  T& operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  T* data_ = nullptr;
};

// A transfer buffer whose start sits on a page boundary, where the kernel
// copies fastest.
class aligned_buffer {
 public:
  static constexpr std::size_t alignment = 4096;
  explicit aligned_buffer(std::size_t bytes) noexcept
      : block_(bytes <= SIZE_MAX - alignment ? bytes + alignment : 0) {
    if (block_) {
      const auto at = reinterpret_cast<std::uintptr_t>(block_.get());
      data_ = block_.get() + ((alignment - at % alignment) % alignment);
    }
  }
  explicit operator bool() const noexcept { return data_ != nullptr; }
  unsigned char* get() const noexcept { return data_; }

 private:
  heap_array<unsigned char> block_;
  unsigned char* data_ = nullptr;
};

// An open file; closed on destruction when not closed explicitly.
class unique_file {
 public:
  unique_file() noexcept = default;
  unique_file(const unique_file&) = delete;
  unique_file& operator=(const unique_file&) = delete;
  ~unique_file() {
    if (file_ != nullptr) file_close(file_);
  }

  explicit operator bool() const noexcept { return file_ != nullptr; }
  file* get() const noexcept { return file_; }
  // Where an open stores the file it made.
  file*& out() noexcept { return file_; }
  // Closes now: 0, or the error the system reported at the close.
  int close() noexcept { return file_close(std::exchange(file_, nullptr)); }

 private:
  file* file_ = nullptr;
};

// A held folder; closed on destruction.
class unique_folder {
 public:
  unique_folder() noexcept = default;
  unique_folder(const unique_folder&) = delete;
  unique_folder& operator=(const unique_folder&) = delete;
  ~unique_folder() { reset(); }

  explicit operator bool() const noexcept { return folder_ != nullptr; }
  folder* get() const noexcept { return folder_; }
  void reset() noexcept { folder_close(std::exchange(folder_, nullptr)); }
  folder*& out() noexcept { return folder_; }

 private:
  folder* folder_ = nullptr;
};

}  // namespace blobdepot::platform
