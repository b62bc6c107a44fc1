// Firebird's plugin interfaces, as the module uses them: the engine's own
// header, a holder that releases what the engine hands out, and how errors
// travel inside the module: thrown, and caught at each routine's boundary.
#pragma once

#include <firebird/Interface.h>

#include <cstddef>
#include <utility>

namespace blobdepot::udr {

namespace fb = Firebird;
using status_type = fb::CheckStatusWrapper;

// Releases a reference-counted interface at the end of its scope.
template <typename T>
class held {
 public:
  held() noexcept = default;
  explicit held(T* p) noexcept : p_(p) {}
  held(const held&) = delete;
  held& operator=(const held&) = delete;
  ~held() {
    if (p_ != nullptr) p_->release();
  }
  // Takes `p` in, releasing what was held.
  void reset(T* p) noexcept {
    if (p_ != nullptr) p_->release();
    p_ = p;
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives the reference up (the engine released it itself).
  T* forget() noexcept { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

inline bool failed(const status_type* status) noexcept {
  return (status->getState() & fb::IStatus::STATE_ERRORS) != 0;
}

// Thrown inside the module once the call's status holds its error; caught
// at the routine's boundary (see boundary()), never beyond.
struct raised {};

// After an engine call: its failure, already in the status, is raised.
inline void check(status_type* status) {
  if (failed(status)) throw raised{};
}

// Raises `text` as the call's error.
[[noreturn]] void raise(status_type* status, const char* text);

// Raises the engine's I/O error for `operation` on the path as the caller
// gave it (`path_bytes`, `path_length`), with the system's message for
// `error`: I/O error during "opendir" operation for file "..." / Permission
// denied.
[[noreturn]] void raise_io(status_type* status, const char* operation, const char* path_bytes,
                           std::size_t path_length, int error);

// Raises the engine's I/O error for `operation` on the path, saying that
// it lies outside the folders that blobdepot.conf allows.
[[noreturn]] void raise_outside(status_type* status, const char* operation, const char* path_bytes,
                                std::size_t path_length);

// Sets an error for a failure that left no reason.
void unexplained(status_type* status) noexcept;

// Runs `body` for the engine: an error raised inside stays in `status`,
// and nothing is thrown back to the engine.
template <typename Body>
void boundary(status_type* status, Body body) noexcept {
  try {
    body();
  } catch (const raised&) {
    if (!failed(status)) unexplained(status);
  } catch (...) {
    unexplained(status);
  }
}

}  // namespace blobdepot::udr
