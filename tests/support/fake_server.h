// A fake Firebird server: text arguments as parameter descriptors, and
// blobs served through callback records, all built by hand.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "host/records.h"

namespace fake {

using blobdepot::BLOBCALLBACK;
using blobdepot::PARAMDSC;

// A text argument of any of the three text types, or of another type code.
struct text_arg {
  std::vector<unsigned char> storage;
  PARAMDSC dsc{};

  // Fixed-length text padded to `length`, or exactly the bytes given.
  static text_arg fixed(const std::string& s, std::size_t length = std::string::npos) {
    text_arg a;
    if (length == std::string::npos) length = s.size();
    a.storage.assign(length + 1, ' ');  // one more, so that even "" has an address
    std::memcpy(a.storage.data(), s.data(), std::min(s.size(), length));
    a.dsc.dsc_dtype = blobdepot::dtype_text;
    a.dsc.dsc_length = static_cast<std::uint16_t>(length);
    a.dsc.dsc_address = a.storage.data();
    return a;
  }
  static text_arg cstring(const std::string& s) {
    text_arg a;
    a.storage.assign(s.begin(), s.end());
    a.storage.push_back(0);
    a.dsc.dsc_dtype = blobdepot::dtype_cstring;
    a.dsc.dsc_length = static_cast<std::uint16_t>(s.size());
    a.dsc.dsc_address = a.storage.data();
    return a;
  }
  // `stored` is the length word; `declared` the descriptor's dsc_length.
  static text_arg varying(const std::string& s, int stored = -1, int declared = -1) {
    text_arg a;
    const std::uint16_t len = static_cast<std::uint16_t>(stored < 0 ? s.size() : stored);
    a.storage.resize(2 + s.size());
    std::memcpy(a.storage.data(), &len, 2);
    std::memcpy(a.storage.data() + 2, s.data(), s.size());
    a.dsc.dsc_dtype = blobdepot::dtype_varying;
    a.dsc.dsc_length = static_cast<std::uint16_t>(declared < 0 ? s.size() + 2 : declared);
    a.dsc.dsc_address = a.storage.data();
    return a;
  }
  static text_arg integer(std::int32_t v) {
    text_arg a;
    a.storage.resize(4);
    std::memcpy(a.storage.data(), &v, 4);
    a.dsc.dsc_dtype = 8;  // a long integer
    a.dsc.dsc_length = 4;
    a.dsc.dsc_address = a.storage.data();
    return a;
  }
  static text_arg null_text(const std::string& s) {
    text_arg a = varying(s);
    a.dsc.dsc_flags = blobdepot::DSC_null;
    return a;
  }

  PARAMDSC* get() { return &dsc; }
};

// Arguments that name no file: NULL (with usable text behind the flag), a
// type that is not text, and empty text of each text type.
struct named_arg {
  const char* name;
  text_arg arg;
};
// A copied text_arg would point into the original's storage: the list is
// built by moves only (no initializer list, which copies).
static_assert(std::is_nothrow_move_constructible_v<named_arg>);
inline std::vector<named_arg> unusable_args(const std::string& behind_null) {
  std::vector<named_arg> args;
  args.push_back({"NULL text", text_arg::null_text(behind_null)});
  args.push_back({"integer", text_arg::integer(7)});
  args.push_back({"empty varying", text_arg::varying("")});
  args.push_back({"empty zero-terminated", text_arg::cstring("")});
  args.push_back({"empty fixed", text_arg::fixed("")});
  return args;
}

// A result blob: records every segment appended.
struct result_blob {
  BLOBCALLBACK cb{};
  std::vector<std::string> segments;
  int calls = 0;

  result_blob() {
    cb.blob_handle = this;
    cb.blob_put_segment = [](void* h, const unsigned char* buf, std::uint16_t len) {
      auto* self = static_cast<result_blob*>(h);
      ++self->calls;
      self->segments.emplace_back(reinterpret_cast<const char*>(buf), len);
    };
  }
  result_blob(const result_blob&) = delete;
  BLOBCALLBACK* get() { return &cb; }
  bool is_null() const { return cb.blob_handle == nullptr; }
  std::string content() const {
    std::string all;
    for (const auto& s : segments) all += s;
    return all;
  }
  // A record whose handle is null on entry.
  void clear_handle() { cb.blob_handle = nullptr; }
};

// An input blob delivering the given segments, then the end.
struct input_blob {
  BLOBCALLBACK cb{};
  std::vector<std::string> segments;
  std::size_t next = 0;
  int calls = 0;

  explicit input_blob(std::vector<std::string> segs, int max_segment = -1)
      : segments(std::move(segs)) {
    cb.blob_handle = this;
    std::size_t largest = 0;
    for (const auto& s : segments) largest = std::max(largest, s.size());
    cb.blob_max_segment = max_segment < 0 ? static_cast<std::int32_t>(largest) : max_segment;
    cb.blob_number_segments = static_cast<std::int32_t>(segments.size());
    cb.blob_get_segment = [](void* h, unsigned char* buf, std::uint16_t size,
                             std::uint16_t* got) -> std::int16_t {
      auto* self = static_cast<input_blob*>(h);
      ++self->calls;
      if (self->next == self->segments.size()) {
        *got = 0;
        return 0;
      }
      const std::string& s = self->segments[self->next++];
      const std::size_t n = std::min<std::size_t>(s.size(), size);
      std::memcpy(buf, s.data(), n);
      *got = static_cast<std::uint16_t>(n);
      return 1;
    };
  }
  input_blob(const input_blob&) = delete;
  BLOBCALLBACK* get() { return &cb; }
};

}  // namespace fake
