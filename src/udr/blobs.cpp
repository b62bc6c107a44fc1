#include "udr/blobs.h"

namespace blobdepot::udr {

void blob_sink::make() {
  attachment_.reset(context_->getAttachment(status_));
  check(status_);
  transaction_.reset(context_->getTransaction(status_));
  check(status_);
  blob_.reset(attachment_->createBlob(status_, transaction_.get(), &id_, 0, nullptr));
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
  attachment_.reset(context->getAttachment(status));
  check(status);
  transaction_.reset(context->getTransaction(status));
  check(status);
  blob_.reset(attachment_->openBlob(status, transaction_.get(), &id, 0, nullptr));
  check(status);
}

segment_source::pull blob_source::next(unsigned char* buffer, std::size_t& length) {
  unsigned got = 0;
  const int result = blob_->getSegment(status_, room_bytes, buffer, &got);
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
