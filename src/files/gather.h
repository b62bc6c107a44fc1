// How the writing operations (store, append, replace) take a source's
// segments to a file: gathered into one buffer of at least 1 MiB and
// written whenever the next segment might not fit, one system call per MiB
// as a hand-written loop would make (256 KiB measured 3 to 9 % slower).
// Internal to src/files.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "files/segments.h"
#include "platform/owned.h"

namespace blobdepot {

class gather_buffer {
 public:
  static constexpr std::size_t write_bytes = 1024 * 1024;

  // Sized for `source`: room for its largest segment, 1 MiB at least.
  explicit gather_buffer(const segment_source& source) noexcept
      : room_(source.room()), capacity_(room_ > write_bytes ? room_ : write_bytes), buffer_(capacity_) {}
  // False when the memory could not be had: to be known before anything
  // is made or emptied.
  explicit operator bool() const noexcept { return static_cast<bool>(buffer_); }

  // Bytes that pour() wrote whole (a failed write counts none).
  std::uint64_t written() const noexcept { return written_; }

  // Pours every segment of `source` into `file`: 0, the first write's
  // error, or EIO where the source reported a segment it cannot have
  // delivered. With `keep_early`, what arrived before an early end (that
  // fault, a host's exception) is written first, as a stream closed on the
  // way out would write it (a store); otherwise it is dropped.
  int pour(segment_source& source, platform::file* file, bool keep_early) {
    pending gathered(file, buffer_.get(), keep_early, written_);
    for (;;) {
      if (capacity_ - gathered.size() < room_) {
        if (int error = gathered.write_out()) return error;
      }
      std::size_t got = 0;
      const segment_source::pull pulled = source.next(gathered.end(), got);
      if (pulled == segment_source::pull::end) break;
      // Bytes that never arrived must not be written.
      if (pulled == segment_source::pull::fault) return EIO;
      gathered.add(got);
    }
    return gathered.write_out();
  }

 private:
  // Segments received and not yet written.
  class pending {
   public:
    pending(platform::file* file, unsigned char* data, bool keep, std::uint64_t& written) noexcept
        : file_(file), data_(data), keep_(keep), written_(written) {}
    pending(const pending&) = delete;
    pending& operator=(const pending&) = delete;
    ~pending() {
      if (keep_) write_out();
    }
    unsigned char* end() const noexcept { return data_ + filled_; }
    std::size_t size() const noexcept { return filled_; }
    void add(std::size_t bytes) noexcept { filled_ += bytes; }
    // Writes what is gathered and empties the buffer, whether or not the
    // write succeeds: a failed write is reported once, never retried.
    int write_out() noexcept {
      const std::size_t bytes = std::exchange(filled_, 0);
      if (bytes == 0) return 0;
      const int error = platform::file_write(file_, data_, bytes);
      if (error == 0) written_ += bytes;
      return error;
    }

   private:
    platform::file* file_;
    unsigned char* data_;
    bool keep_;
    std::uint64_t& written_;
    std::size_t filled_ = 0;
  };

  std::size_t room_;
  std::size_t capacity_;
  std::uint64_t written_ = 0;
  platform::aligned_buffer buffer_;
};

}  // namespace blobdepot
