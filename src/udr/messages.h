// What the functions and the procedures share about their messages: where a
// value stands, the path as every routine takes it, and the formats that an
// item reads back after its factory's setup() asked the engine for them.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>

#include "files/names.h"
#include "udr/interfaces.h"

namespace blobdepot::udr {

// Where one value of a message stands: its bytes and its null flag.
struct slot {
  unsigned offset = 0;
  unsigned null_offset = 0;
};

bool is_null(const unsigned char* message, const slot& at) noexcept;
void set_null(unsigned char* message, const slot& at, bool null) noexcept;

template <typename T>
void put_value(unsigned char* message, const slot& at, const T& value) noexcept {
  std::memcpy(message + at.offset, &value, sizeof value);
  set_null(message, at, false);
}

// The names of a path argument; unusable when absent or empty, or when
// memory ran out (`no_memory` set).
owned_names names_of(const unsigned char* message, const slot& at, bool keep_raw, bool& no_memory) noexcept;

// True when the declaration has `inputs` parameters and `outputs` results;
// otherwise false, with `refusal` (static text) or the engine's error.
bool has_counts(status_type* status, fb::IMessageMetadata* in, fb::IMessageMetadata* out, unsigned inputs,
                unsigned outputs, const char* refusal);

// Field `i` as VARCHAR(length) in `charset`, or as a value of a fixed size;
// false, with the error in `status`, when the engine refused.
bool set_varying(status_type* status, fb::IMetadataBuilder* b, unsigned i, unsigned charset, unsigned length);
bool set_fixed(status_type* status, fb::IMetadataBuilder* b, unsigned i, unsigned type, unsigned length);

// Field `i` as a path: the caller's bytes in CHARACTER SET NONE, taken
// without transliteration, up to the longest VARCHAR of single bytes.
bool set_path(status_type* status, fb::IMetadataBuilder* b, unsigned i);

// A routine's check of its declaration, shared by its factory and its item:
// checks the declared messages against the routine's shape and asks,
// through the builders, for the formats the item reads; false, with the
// error in `status`, when the declaration cannot fit.
template <typename Shape>
using fit_check = bool (*)(const Shape& shape, status_type* status, fb::IMessageMetadata* in,
                           fb::IMessageMetadata* out, fb::IMetadataBuilder* in_builder,
                           fb::IMetadataBuilder* out_builder);

// The offsets of the formats built by the builders, into the slots.
bool read_slots(status_type* status, fb::IMetadataBuilder* in_builder, fb::IMetadataBuilder* out_builder,
                std::span<slot> inputs, std::span<slot> outputs);

inline constexpr const char* no_usable_format = "blobdepot_udr: the engine gave no usable message format";

// newItem(): the layout in the format that setup() asked for, through
// builders of the item's own. Nothing may fail there (the engine would leave
// the caller's transaction unusable), so the problem is returned instead,
// for the item to raise when called: the shape's refusal when the
// declaration does not fit, another static text when the engine failed,
// null when every slot is read.
template <typename Shape>
const char* prepare_formats(status_type* status, fb::IRoutineMetadata* metadata, fit_check<Shape> fit,
                            const Shape& shape, std::span<slot> inputs, std::span<slot> outputs) noexcept {
  held<fb::IMessageMetadata> in(metadata->getInputMetadata(status));
  if (failed(status)) return no_usable_format;
  held<fb::IMessageMetadata> out(metadata->getOutputMetadata(status));
  if (failed(status)) return no_usable_format;
  held<fb::IMetadataBuilder> in_builder(in->getBuilder(status));
  if (failed(status)) return no_usable_format;
  held<fb::IMetadataBuilder> out_builder(out->getBuilder(status));
  if (failed(status)) return no_usable_format;
  if (!fit(shape, status, in.get(), out.get(), in_builder.get(), out_builder.get())) return shape.refusal;
  return read_slots(status, in_builder.get(), out_builder.get(), inputs, outputs) ? nullptr : no_usable_format;
}

}  // namespace blobdepot::udr
