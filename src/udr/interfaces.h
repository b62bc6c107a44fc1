// Firebird's plugin interfaces, as the module uses them: the engine's own
// header, and a holder that releases what the engine hands out.
#pragma once

#include <firebird/Interface.h>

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

// Raises `text` (static storage) as the call's error.
inline void raise(status_type* status, const char* text) noexcept {
  const intptr_t codes[] = {isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<intptr_t>(text), isc_arg_end};
  status->setErrors(codes);
}

}  // namespace blobdepot::udr
