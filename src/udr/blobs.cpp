#include "udr/blobs.h"

namespace blobdepot::udr {

void callers_transaction::take(status_type* status, fb::IExternalContext* context) {
  attachment.reset(context->getAttachment(status));
  check(status);
  transaction.reset(context->getTransaction(status));
  check(status);
}

void blob_sink::make() {
  caller_.take(status_, context_);
  blob_.reset(caller_.attachment->createBlob(status_, caller_.transaction.get(), &id_, 0, nullptr));
  check(status_);
}

void blob_sink::append(const unsigned char* data, std::size_t length) {
  if (!blob_) make();
  blob_->putSegment(status_, static_cast<unsigned>(length), data);
  check(status_);
}

ISC_QUAD blob_sink::finish() {
  if (!blob_) make();
  blob_->close(status_);
  check(status_);
  // A blob closed without error is released by the engine.
  blob_.forget();
  return id_;
}

blob_source::blob_source(status_type* status, fb::IExternalContext* context, ISC_QUAD id)
    : status_(status), id_(id) {
  caller_.take(status, context);
  blob_.reset(caller_.attachment->openBlob(status, caller_.transaction.get(), &id, 0, nullptr));
  check(status);
}

segment_source::pull blob_source::next(unsigned char* buffer, std::size_t& length) {
  unsigned got = 0;
  const int result = blob_->getSegment(status_, room_bytes, buffer, &got);
  // A server shutting down answers RESULT_OK with its error in the status
  // and nothing read: the status decides, or the store reads on forever.
  check(status_);
  switch (result) {
    case fb::IStatus::RESULT_OK:
    case fb::IStatus::RESULT_SEGMENT:  // the rest of a longer segment follows
      length = got;
      return pull::segment;
    case fb::IStatus::RESULT_NO_DATA:
      return pull::end;
    default:
      throw raised{};
  }
}

std::uint64_t blob_source::expected_bytes() {
  // isc_info_blob_total_length of ibase.h.
  constexpr unsigned char total_length = 6;
  const unsigned char items[] = {total_length};
  unsigned char answer[32] = {};
  blob_->getInfo(status_, sizeof items, items, sizeof answer, answer);
  check(status_);
  // item, a 2-byte length, the value: all little-endian.
  if (answer[0] != total_length) return unknown;
  const unsigned length = answer[1] | (answer[2] << 8);
  if (length == 0 || length > 8) return unknown;
  std::uint64_t value = 0;
  for (unsigned i = 0; i < length; ++i) value |= static_cast<std::uint64_t>(answer[3 + i]) << (8 * i);
  return value;
}

void blob_source::keep_going() {
  caller_.attachment->ping(status_);
  check(status_);
  // Firebird checks for a cancel once its thread has done a quantum of
  // work (100 steps in 3.0), a blob read being one step: one byte at a
  // time, the blob opened again at its end, until that many were made.
  constexpr int reads = 128;
  int made = 0;
  while (made < reads) {
    held<fb::IBlob> probe(caller_.attachment->openBlob(status_, caller_.transaction.get(), &id_, 0, nullptr));
    check(status_);
    for (;;) {
      unsigned char byte = 0;
      unsigned got = 0;
      const int result = probe->getSegment(status_, 1, &byte, &got);
      check(status_);
      ++made;
      if (result == fb::IStatus::RESULT_NO_DATA || made >= reads) break;
    }
    probe->close(status_);
    check(status_);
    probe.forget();
  }
}

void blob_source::close_after_success() noexcept {
  blob_->close(status_);
  if (failed(status_)) {
    status_->init();
    return;
  }
  blob_.forget();
}

void blob_source::close() {
  blob_->close(status_);
  check(status_);
  blob_.forget();
}

}  // namespace blobdepot::udr
