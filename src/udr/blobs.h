// The engine's blobs as the operations' segment sink and source.
#pragma once

#include <cstddef>

#include "files/segments.h"
#include "udr/interfaces.h"

namespace blobdepot::udr {

// Thrown through an operation when the engine failed a blob call; the
// error is in the call's status already. Never leaves execute().
struct engine_failure {};

// A new blob in the caller's transaction, made at the first segment (or at
// finish), so that a NULL result costs the engine nothing. Cancelled unless
// finished.
class blob_sink final : public segment_sink {
 public:
  blob_sink(status_type* status, fb::IExternalContext* context) noexcept : status_(status), context_(context) {}
  void append(const unsigned char* data, std::size_t length) override;
  // Closes the blob and gives its id; false when the engine failed.
  bool finish(ISC_QUAD& id);

 private:
  bool make();

  status_type* status_;
  fb::IExternalContext* context_;
  held<fb::IAttachment> attachment_;
  held<fb::ITransaction> transaction_;
  held<fb::IBlob> blob_;
  ISC_QUAD id_{};
};

// An input blob read segment by segment.
class blob_source final : public segment_source {
 public:
  // Asked of the engine per call: a whole segment of any blob written in
  // segments, and as much as that of a stream blob.
  static constexpr std::size_t room_bytes = 65535;

  blob_source(status_type* status, fb::IBlob* blob) noexcept : status_(status), blob_(blob) {}
  std::size_t room() const noexcept override { return room_bytes; }
  pull next(unsigned char* buffer, std::size_t& length) override;

 private:
  status_type* status_;
  fb::IBlob* blob_;
};

}  // namespace blobdepot::udr
