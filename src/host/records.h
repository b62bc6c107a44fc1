// The records through which the Firebird server passes arguments to an
// external function: a parameter descriptor for each text argument and a
// blob callback record for each blob. Laid out as the server lays them out
// in a 64-bit process; only the fields named below are ever read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace blobdepot {

// Type codes of the texts the library accepts.
inline constexpr std::uint8_t dtype_text = 1;     // fixed length, space filled
inline constexpr std::uint8_t dtype_cstring = 2;  // zero terminated
inline constexpr std::uint8_t dtype_varying = 3;  // 16-bit length, then text

inline constexpr std::uint16_t DSC_null = 1;

struct PARAMDSC {
  std::uint8_t dsc_dtype;
  std::int8_t dsc_scale;
  std::uint16_t dsc_length;  // for dtype_varying, includes the length word
  std::int16_t dsc_sub_type;
  std::uint16_t dsc_flags;
  unsigned char* dsc_address;
};

using blob_get_segment_fn = std::int16_t (*)(void* handle, unsigned char* buffer,
                                             std::uint16_t buffer_size,
                                             std::uint16_t* result_length);
using blob_put_segment_fn = void (*)(void* handle, const unsigned char* buffer,
                                     std::uint16_t length);
using blob_lseek_fn = std::int32_t (*)(void* handle, std::uint16_t mode, std::int32_t offset);

struct BLOBCALLBACK {
  blob_get_segment_fn blob_get_segment;
  void* blob_handle;  // null: no blob; cleared on a result blob for NULL
  std::int32_t blob_number_segments;
  std::int32_t blob_max_segment;  // low 16 bits size the read buffer
  std::int32_t blob_total_length;
  blob_put_segment_fn blob_put_segment;
  blob_lseek_fn blob_lseek;
};

static_assert(offsetof(PARAMDSC, dsc_dtype) == 0);
static_assert(offsetof(PARAMDSC, dsc_scale) == 1);
static_assert(offsetof(PARAMDSC, dsc_length) == 2);
static_assert(offsetof(PARAMDSC, dsc_sub_type) == 4);
static_assert(offsetof(PARAMDSC, dsc_flags) == 6);
static_assert(offsetof(PARAMDSC, dsc_address) == 8);
static_assert(sizeof(PARAMDSC) == 16);

static_assert(offsetof(BLOBCALLBACK, blob_get_segment) == 0);
static_assert(offsetof(BLOBCALLBACK, blob_handle) == 8);
static_assert(offsetof(BLOBCALLBACK, blob_number_segments) == 16);
static_assert(offsetof(BLOBCALLBACK, blob_max_segment) == 20);
static_assert(offsetof(BLOBCALLBACK, blob_total_length) == 24);
static_assert(offsetof(BLOBCALLBACK, blob_put_segment) == 32);
static_assert(offsetof(BLOBCALLBACK, blob_lseek) == 40);
static_assert(sizeof(BLOBCALLBACK) == 48);

}  // namespace blobdepot
