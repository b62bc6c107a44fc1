// The engine's blobs as the operations' segment sink and source. An engine
// call that fails raises its error (see interfaces.h) through the
// operation, which releases what it holds on the way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/segments.h"
#include "udr/interfaces.h"

namespace blobdepot::udr {

// The caller's attachment and transaction, which every blob belongs to.
struct callers_transaction {
  held<fb::IAttachment> attachment;
  held<fb::ITransaction> transaction;
  void take(status_type* status, fb::IExternalContext* context);
};

// A new blob in the caller's transaction, made at the first segment (or at
// finish), so that a NULL result costs the engine nothing. Cancelled unless
// finished.
class blob_sink final : public segment_sink {
 public:
  blob_sink(status_type* status, fb::IExternalContext* context) noexcept : status_(status), context_(context) {}
  void append(const unsigned char* data, std::size_t length) override;
  // Firebird keeps a blob's length in 32 bits (3; 4 and 5 by their
  // documentation): a longer one would wrap.
  std::uint64_t most_bytes() const noexcept override { return 0xFFFFFFFF; }
  // Closes the blob and gives its id.
  ISC_QUAD finish();

 private:
  void make();

  status_type* status_;
  fb::IExternalContext* context_;
  callers_transaction caller_;
  held<fb::IBlob> blob_;
  ISC_QUAD id_{};
};

// An existing blob of the caller's transaction, read segment by segment;
// closed when done with.
class blob_source final : public segment_source {
 public:
  // Asked of the engine per call: a whole segment of any blob written in
  // segments, and as much as that of a stream blob.
  static constexpr std::size_t room_bytes = 65535;

  blob_source(status_type* status, fb::IExternalContext* context, ISC_QUAD id);
  std::size_t room() const noexcept override { return room_bytes; }
  pull next(unsigned char* buffer, std::size_t& length) override;
  // The blob's total length as the engine reports it (unknown where it
  // does not).
  std::uint64_t expected_bytes() override;
  // Asks the engine whether the call goes on: a ping of the attachment (a
  // shutdown, a broken attachment) and reads of a second handle on the
  // same blob, which meet a cancel of the statement as the engine checks
  // for it (once per run of engine work, not at every call).
  void keep_going() override;
  void close();
  // Closes, and forgets an error of the close: once the file is written
  // whole, the call's result stands.
  void close_after_success() noexcept;

 private:
  status_type* status_;
  callers_transaction caller_;
  held<fb::IBlob> blob_;
  ISC_QUAD id_;
};

}  // namespace blobdepot::udr
