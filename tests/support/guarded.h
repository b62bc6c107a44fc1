// Memory whose readable part ends at a page that cannot be touched, so that
// reading one byte past what a test or fuzz target was given faults at once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace support {

class guarded_memory {
 public:
  // Room for at least `room` bytes before the guard page.
  explicit guarded_memory(std::size_t room) {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    size_ = (room + page_ - 1) / page_ * page_;
    void* at = ::mmap(nullptr, size_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED || ::mprotect(static_cast<char*>(at) + size_, page_, PROT_NONE) != 0) std::abort();
    base_ = static_cast<unsigned char*>(at);
  }
  guarded_memory(const guarded_memory&) = delete;
  guarded_memory& operator=(const guarded_memory&) = delete;
  ~guarded_memory() { ::munmap(base_, size_ + page_); }

  // Copies `n` bytes so that the last of them is the last readable byte,
  // and returns where they start.
  unsigned char* place(const void* bytes, std::size_t n) {
    if (n > size_) std::abort();
    unsigned char* at = base_ + size_ - n;
    if (n != 0) std::memcpy(at, bytes, n);
    return at;
  }

 private:
  unsigned char* base_;
  std::size_t page_;
  std::size_t size_;
};

}  // namespace support
