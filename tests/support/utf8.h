// UTF-8 helpers for the tests: paths as the server passes them (UTF-8
// bytes), and a reference check and repair of UTF-8 written apart from the
// library's own conversion.
#pragma once

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

namespace support {

// A path as UTF-8 bytes, and back.
inline std::string utf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

inline std::filesystem::path from_utf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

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

}  // namespace support
