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

blob_source::blob_source(status_type* status, fb::IExternalContext* context, ISC_QUAD id) : status_(status) {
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

void blob_source::close() {
  blob_->close(status_);
  check(status_);
  blob_.forget();
}

}  // namespace blobdepot::udr
