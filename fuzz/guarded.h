// Memory whose readable part ends at a page that cannot be touched, so that
// reading one byte past what a target is given faults at once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace fuzz {

class guarded_memory {
 public:
  explicit guarded_memory(std::size_t room) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    size_ = (room + page - 1) / page * page;
    void* at = ::mmap(nullptr, size_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED || ::mprotect(static_cast<char*>(at) + size_, page, PROT_NONE) != 0) std::abort();
    base_ = static_cast<unsigned char*>(at);
  }
  guarded_memory(const guarded_memory&) = delete;

  // Copies `n` bytes so that the last of them is the last readable byte.
  unsigned char* place(const void* bytes, std::size_t n) {
    if (n > size_) std::abort();
    unsigned char* at = base_ + size_ - n;
    if (n != 0) std::memcpy(at, bytes, n);
    return at;
  }

 private:
  unsigned char* base_;
  std::size_t size_;
};

// What a lead byte starts: how many continuation bytes follow it, and the
// range allowed for the first of them (the rest are 80..BF). False for a
// byte that cannot start a sequence of more than one byte.
inline bool lead_rule(unsigned char b, std::size_t& need, unsigned char& lo, unsigned char& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return false;
  }
  return true;
}

// Continuation bytes at s[i+1..] that fit the sequence led by s[i].
inline std::size_t fitting(const unsigned char* s, std::size_t n, std::size_t i, std::size_t need,
                           unsigned char lo, unsigned char hi) {
  std::size_t k = 0;
  while (k < need && i + 1 + k < n) {
    const unsigned char c = s[i + 1 + k];
    if (c < (k == 0 ? lo : 0x80) || c > (k == 0 ? hi : 0xBF)) break;
    ++k;
  }
  return k;
}

// Well-formed UTF-8 as the Unicode standard defines it.
inline bool valid_utf8(const unsigned char* s, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    unsigned char lo, hi;
    if (!lead_rule(s[i], need, lo, hi) || fitting(s, n, i, need, lo, hi) != need) return false;
    i += need + 1;
  }
  return true;
}

// The reference repair of malformed UTF-8, written apart from the library's:
// one U+FFFD for each maximal subpart of an ill-formed sequence. `out` needs
// room for 3 * n bytes.
inline std::size_t repair_utf8(const unsigned char* s, std::size_t n, unsigned char* out) {
  std::size_t o = 0;
  for (std::size_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      out[o++] = s[i++];
      continue;
    }
    std::size_t need = 0;
    unsigned char lo, hi;
    const bool lead = lead_rule(s[i], need, lo, hi);
    const std::size_t k = lead ? fitting(s, n, i, need, lo, hi) : 0;
    if (lead && k == need) {
      std::memcpy(out + o, s + i, need + 1);
      o += need + 1;
    } else {
      out[o++] = 0xEF;
      out[o++] = 0xBF;
      out[o++] = 0xBD;
    }
    i += k + 1;  // the lead and the continuation bytes that fitted it
  }
  return o;
}

}  // namespace fuzz
