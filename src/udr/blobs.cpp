#include "udr/blobs.h"

namespace blobdepot::udr {

bool blob_sink::make() {
  attachment_.reset(context_->getAttachment(status_));
  if (failed(status_)) return false;
  transaction_.reset(context_->getTransaction(status_));
  if (failed(status_)) return false;
  blob_.reset(attachment_->createBlob(status_, transaction_.get(), &id_, 0, nullptr));
  return !failed(status_);
}

void blob_sink::append(const unsigned char* data, std::size_t length) {
  if (!blob_ && !make()) throw engine_failure{};
  blob_->putSegment(status_, static_cast<unsigned>(length), data);
  if (failed(status_)) throw engine_failure{};
}

bool blob_sink::finish(ISC_QUAD& id) {
  if (!blob_ && !make()) return false;
  blob_->close(status_);
  if (failed(status_)) return false;
  // A blob closed without error is released by the engine.
  blob_.forget();
  id = id_;
  return true;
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
      throw engine_failure{};
  }
}

}  // namespace blobdepot::udr
