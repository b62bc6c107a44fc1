// How the operations meet a host's blobs: bytes leave through a sink and
// arrive from a source, one segment at a time. The host's frame adapts its
// own blob interface to these. Both may throw (a host's exception passes
// through the operations, which release what they hold on the way).
#pragma once

#include <cstddef>
#include <cstdint>

namespace blobdepot {

// The result blob of a load or a listing.
class segment_sink {
 public:
  // The largest segment append() takes.
  static constexpr std::size_t max_segment = 65535;
  // Appends `length` bytes (1 to max_segment) as one segment.
  virtual void append(const unsigned char* data, std::size_t length) = 0;
  // The most bytes the host's blob can hold: a load refuses a longer file
  // before it reads, rather than let the host's length wrap.
  virtual std::uint64_t most_bytes() const noexcept = 0;

 protected:
  ~segment_sink() = default;
};

// The input blob of a store.
class segment_source {
 public:
  enum class pull {
    segment,  // `length` bytes were placed at the buffer (possibly 0)
    end,      // no more segments
    fault,    // the host reported a segment it cannot have delivered
  };
  // The room that next() is given: the largest segment it may deliver.
  virtual std::size_t room() const noexcept = 0;
  // Places the next segment at `buffer`, which has room() bytes.
  virtual pull next(unsigned char* buffer, std::size_t& length) = 0;
  // How many bytes the source will deliver, where the host knows it before
  // the first segment (a blob's length), or `unknown`: a store reserves
  // the room for them before it touches a file.
  static constexpr std::uint64_t unknown = ~std::uint64_t{0};
  virtual std::uint64_t expected_bytes() { return unknown; }
  // Asked between the waits of a call that delivers nothing meanwhile (an
  // append waiting for its lock): throws the host's error where the call
  // must end now (the statement was cancelled).
  virtual void keep_going() {}

 protected:
  ~segment_source() = default;
};

// What a call that fills a result blob ended with.
enum class outcome {
  done,  // the blob holds the result
  null,  // the result is NULL
};

}  // namespace blobdepot
