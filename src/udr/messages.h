// A routine's messages, described once as a table of fields: what each
// field may be declared as (checked in setup(), which refuses the rest),
// the format the module asks the engine for, and where each value stands
// in that format, worked out here by the engine's own layout rule and
// compared with the engine's at setup().
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <span>

#include "files/names.h"
#include "udr/interfaces.h"

namespace blobdepot::udr {

// What a routine takes or gives in one field.
enum class field_kind : unsigned char {
  path,       // taken: any text or number, as VARCHAR(32765) CHARACTER SET NONE
  blob,       // taken or given: a BLOB
  integer,    // given: a 32-bit whole number
  name,       // given: UTF-8 text of up to 255 characters
  letter,     // given: one ASCII letter
  size,       // given: a 64-bit whole number
  timestamp,  // given: a TIMESTAMP (UTC), or a TIMESTAMP WITH TIME ZONE in UTC
  flag,       // taken: a BOOLEAN
  // The layout of `timestamp` where it is declared WITH TIME ZONE
  // (Firebird 4 and later): the UTC time and the zone.
  timestamp_zoned,
};

struct field {
  const char* name;  // as in the declaration, for refusals
  field_kind kind;
};

// Where one value of a message stands: its bytes and its null flag.
struct slot {
  unsigned offset = 0;
  unsigned null_offset = 0;
};

// The bytes and alignment of a field's value in the format asked for.
struct value_shape {
  unsigned length;
  unsigned alignment;
};

// The path as declared (VARCHAR(32765), Firebird's longest): the engine
// builds the whole message at this size for every call. The benchmark
// builds copies of the module with a shorter one to measure what that costs
// (bench/CMakeLists.txt, docs/performance.md); the module ships with this.
#ifndef BLOBDEPOT_PATH_BYTES
#define BLOBDEPOT_PATH_BYTES 32765
#endif
inline constexpr unsigned path_bytes = BLOBDEPOT_PATH_BYTES;
inline constexpr unsigned name_bytes = 255 * 4;

constexpr value_shape shape_of(field_kind kind) noexcept {
  switch (kind) {
    case field_kind::path:
      return {2 + path_bytes, 2};
    case field_kind::name:
      return {2 + name_bytes, 2};
    case field_kind::letter:
      return {2 + 1, 2};
    case field_kind::integer:
      return {4, 4};
    case field_kind::size:
      return {8, 8};
    case field_kind::blob:
    case field_kind::timestamp:
      return {8, 4};
    case field_kind::timestamp_zoned:
      return {12, 4};
    case field_kind::flag:
      return {1, 1};
  }
  return {0, 1};
}

// The same fields with their times declared WITH TIME ZONE.
template <std::size_t N>
constexpr std::array<field, N> zoned(std::array<field, N> fields) noexcept {
  for (field& f : fields) {
    if (f.kind == field_kind::timestamp) f.kind = field_kind::timestamp_zoned;
  }
  return fields;
}

template <std::size_t N>
struct layout {
  std::array<slot, N> at{};
  unsigned length = 0;
};

// Each value aligned to its type, its 16-bit null flag after it, as the
// engine lays a message out.
template <std::size_t N>
constexpr layout<N> lay_out(const std::array<field, N>& fields) noexcept {
  layout<N> result;
  unsigned offset = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const value_shape shape = shape_of(fields[i].kind);
    offset = (offset + shape.alignment - 1) / shape.alignment * shape.alignment;
    result.at[i].offset = offset;
    offset += shape.length;
    offset = (offset + 1) / 2 * 2;
    result.at[i].null_offset = offset;
    offset += 2;
  }
  result.length = offset;
  return result;
}

// A routine's declared messages checked against its fields, and the format
// asked for through the builders; raises, naming the field and what it
// must be, when a declaration cannot work, or when the engine would lay
// the messages out otherwise than `in` and `out` say (`out_zoned` where
// its times are declared WITH TIME ZONE).
void fit(status_type* status, const char* routine, const char* usage, std::span<const field> in_fields,
         std::span<const slot> in, std::span<const field> out_fields, std::span<const slot> out,
         std::span<const slot> out_zoned, fb::IRoutineMetadata* metadata, fb::IMetadataBuilder* in_builder,
         fb::IMetadataBuilder* out_builder);

// Whether the routine's outputs declare their times WITH TIME ZONE; false,
// with the engine's error in `status`, when it cannot say.
bool declares_zones(status_type* status, fb::IRoutineMetadata* metadata, std::span<const field> out_fields) noexcept;

// Firebird 4's TIMESTAMP WITH TIME ZONE, by number (the headers this module
// builds against are Firebird 3's), and its zone for UTC.
inline constexpr unsigned sql_timestamp_tz = 32754;
inline constexpr unsigned short utc_zone = 65535;
struct timestamp_tz {
  ISC_TIMESTAMP utc;
  unsigned short zone;
};

// Reading and writing values at their slots.
bool is_null(const unsigned char* message, const slot& at) noexcept;
void set_null(unsigned char* message, const slot& at, bool null) noexcept;

template <typename T>
void put_value(unsigned char* message, const slot& at, const T& value) noexcept {
  std::memcpy(message + at.offset, &value, sizeof value);
  set_null(message, at, false);
}

template <typename T>
T get_value(const unsigned char* message, const slot& at) noexcept {
  T value;
  std::memcpy(&value, message + at.offset, sizeof value);
  return value;
}

void put_text(unsigned char* message, const slot& at, const char* text, std::size_t length) noexcept;

// A path argument: its bytes (null when NULL) and their count.
struct path_text {
  const char* bytes = nullptr;
  std::size_t length = 0;
};
path_text path_of(const unsigned char* message, const slot& at) noexcept;

// The names of a path argument (see decode_names); unusable when NULL or
// empty.
int names_of(const path_text& text, bool keep_second, owned_names& names) noexcept;

}  // namespace blobdepot::udr
