#include "udr/messages.h"

namespace blobdepot::udr {

bool is_null(const unsigned char* message, const slot& at) noexcept {
  short flag;
  std::memcpy(&flag, message + at.null_offset, sizeof flag);
  return flag != 0;
}

void set_null(unsigned char* message, const slot& at, bool null) noexcept {
  const short flag = null ? -1 : 0;
  std::memcpy(message + at.null_offset, &flag, sizeof flag);
}

owned_names names_of(const unsigned char* message, const slot& at, bool keep_raw, bool& no_memory) noexcept {
  no_memory = false;
  if (is_null(message, at)) return {};
  unsigned short length;
  std::memcpy(&length, message + at.offset, sizeof length);
  if (length == 0) return {};
  const char* bytes = reinterpret_cast<const char*>(message + at.offset + sizeof length);
  return decode_names(bytes, length, keep_raw, no_memory);
}

bool has_counts(status_type* status, fb::IMessageMetadata* in, fb::IMessageMetadata* out, unsigned inputs,
                unsigned outputs, const char* refusal) {
  const unsigned declared_inputs = in->getCount(status);
  if (failed(status)) return false;
  const unsigned declared_outputs = out->getCount(status);
  if (failed(status)) return false;
  if (declared_inputs == inputs && declared_outputs == outputs) return true;
  raise(status, refusal);
  return false;
}

bool set_varying(status_type* status, fb::IMetadataBuilder* b, unsigned i, unsigned charset, unsigned length) {
  b->setType(status, i, SQL_VARYING);
  if (!failed(status)) b->setSubType(status, i, 0);
  if (!failed(status)) b->setCharSet(status, i, charset);
  if (!failed(status)) b->setLength(status, i, length);
  if (!failed(status)) b->setScale(status, i, 0);
  return !failed(status);
}

bool set_fixed(status_type* status, fb::IMetadataBuilder* b, unsigned i, unsigned type, unsigned length) {
  b->setType(status, i, type);
  if (!failed(status)) b->setSubType(status, i, 0);
  if (!failed(status)) b->setScale(status, i, 0);
  if (!failed(status)) b->setLength(status, i, length);
  return !failed(status);
}

bool set_path(status_type* status, fb::IMetadataBuilder* b, unsigned i) {
  constexpr unsigned charset_none = 0;
  constexpr unsigned path_bytes = 32765;
  return set_varying(status, b, i, charset_none, path_bytes);
}

bool read_slots(status_type* status, fb::IMetadataBuilder* in_builder, fb::IMetadataBuilder* out_builder,
                std::span<slot> inputs, std::span<slot> outputs) {
  held<fb::IMessageMetadata> in(in_builder->getMetadata(status));
  if (failed(status)) return false;
  held<fb::IMessageMetadata> out(out_builder->getMetadata(status));
  if (failed(status)) return false;
  for (unsigned i = 0; i < inputs.size(); ++i) {
    inputs[i].offset = in->getOffset(status, i);
    inputs[i].null_offset = in->getNullOffset(status, i);
  }
  for (unsigned i = 0; i < outputs.size(); ++i) {
    outputs[i].offset = out->getOffset(status, i);
    outputs[i].null_offset = out->getNullOffset(status, i);
  }
  return !failed(status);
}

}  // namespace blobdepot::udr
