// Conversions between UTF-8 and UTF-16 that never reject their input: each
// malformed sequence becomes U+FFFD, one per maximal malformed subpart as
// the Unicode standard recommends. The unit type picks the encoding: one
// byte units are UTF-8, two byte units UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>

namespace blobdepot {

inline constexpr char32_t replacement_char = 0xFFFD;

namespace utf_detail {

// Decodes one character from UTF-8 at [p, end), advancing p.
inline char32_t decode(const unsigned char*& p, const unsigned char* end) noexcept {
  const unsigned lead = *p++;
  if (lead < 0x80) return lead;
  unsigned need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return replacement_char;
  }
  for (unsigned i = 0; i < need; ++i) {
    if (p == end) return replacement_char;
    const unsigned char c = *p;
    const unsigned char min = i == 0 ? lo : 0x80;
    const unsigned char max = i == 0 ? hi : 0xBF;
    if (c < min || c > max) return replacement_char;  // c starts the next one
    cp = (cp << 6) | (c & 0x3F);
    ++p;
  }
  return cp;
}

// Decodes one character from UTF-16 at [p, end); an unpaired surrogate
// becomes U+FFFD.
template <typename Unit>
char32_t decode16(const Unit*& p, const Unit* end) noexcept {
  const char32_t u = static_cast<std::uint16_t>(*p++);
  if (u < 0xD800 || u > 0xDFFF) return u;
  if (u >= 0xDC00 || p == end) return replacement_char;
  const char32_t v = static_cast<std::uint16_t>(*p);
  if (v < 0xDC00 || v > 0xDFFF) return replacement_char;
  ++p;
  return 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
}

template <typename Unit>
std::size_t encode(char32_t cp, Unit* out) noexcept {
  if constexpr (sizeof(Unit) == 1) {
    if (cp < 0x80) {
      if (out) out[0] = static_cast<Unit>(cp);
      return 1;
    }
    if (cp < 0x800) {
      if (out) {
        out[0] = static_cast<Unit>(0xC0 | (cp >> 6));
        out[1] = static_cast<Unit>(0x80 | (cp & 0x3F));
      }
      return 2;
    }
    if (cp < 0x10000) {
      if (out) {
        out[0] = static_cast<Unit>(0xE0 | (cp >> 12));
        out[1] = static_cast<Unit>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<Unit>(0x80 | (cp & 0x3F));
      }
      return 3;
    }
    if (out) {
      out[0] = static_cast<Unit>(0xF0 | (cp >> 18));
      out[1] = static_cast<Unit>(0x80 | ((cp >> 12) & 0x3F));
      out[2] = static_cast<Unit>(0x80 | ((cp >> 6) & 0x3F));
      out[3] = static_cast<Unit>(0x80 | (cp & 0x3F));
    }
    return 4;
  } else {
    static_assert(sizeof(Unit) == 2);
    if (cp < 0x10000) {
      if (out) out[0] = static_cast<Unit>(cp);
      return 1;
    }
    if (out) {
      out[0] = static_cast<Unit>(0xD800 + ((cp - 0x10000) >> 10));
      out[1] = static_cast<Unit>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    return 2;
  }
}

}  // namespace utf_detail

// Converts `count` units of `in` into `out` and returns the number of output
// units. With a null `out` it only counts: the first of the two passes that
// size the output. A zero unit is converted like any other.
template <typename Out, typename In>
std::size_t transcode(const In* in, std::size_t count, Out* out) noexcept {
  static_assert(sizeof(In) == 1 || sizeof(In) == 2);
  std::size_t written = 0;
  if constexpr (sizeof(In) == 1) {
    auto* p = reinterpret_cast<const unsigned char*>(in);
    const auto* end = p + count;
    while (p != end) {
      // ASCII runs are most of every path and every listing line.
      if (*p < 0x80) {
        if (out) out[written] = static_cast<Out>(*p);
        ++written;
        ++p;
        continue;
      }
      const char32_t cp = utf_detail::decode(p, end);
      written += utf_detail::encode(cp, out ? out + written : nullptr);
    }
  } else {
    const In* p = in;
    const In* end = in + count;
    while (p != end) {
      const char32_t cp = utf_detail::decode16(p, end);
      written += utf_detail::encode(cp, out ? out + written : nullptr);
    }
  }
  return written;
}

// True when `count` bytes are well-formed UTF-8: transcoding them changes
// nothing.
inline bool is_valid_utf8(const char* in, std::size_t count) noexcept {
  auto* p = reinterpret_cast<const unsigned char*>(in);
  const auto* end = p + count;
  while (p != end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const auto* start = p;
    // A U+FFFD that was spelled as such is no sign of damage.
    if (utf_detail::decode(p, end) == replacement_char &&
        !(p - start == 3 && start[0] == 0xEF && start[1] == 0xBF && start[2] == 0xBD)) {
      return false;
    }
  }
  return true;
}

// Output units of transcode per input unit at the most.
inline constexpr std::size_t max_growth = 3;

}  // namespace blobdepot
