/*
 * Fills the call's status with an engine status vector. Every function here except unexplained()
 * then throws raised, so the error unwinds through module code to boundary(), which leaves the
 * vector in place for the engine.
 */
#include "udr/interfaces.h"

namespace blobdepot::udr {

namespace {

// The engine copies the strings of an error: `text` may be the caller's.
void set_text(status_type* status, const char* text) noexcept {
  // A generic error with `text` as its one string argument. The pointer is cast to intptr_t
  // because the vector is an intptr_t array that ends with isc_arg_end.
  const intptr_t codes[] = {isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<intptr_t>(text), isc_arg_end};
  status->setErrors(codes);
}

}  // namespace

void raise(status_type* status, const char* text) {
  set_text(status, text);
  throw raised{};
}

void raise_io(status_type* status, const char* operation, const char* path_bytes, std::size_t path_length,
              int error) {
  // isc_arg_cstring passes the length before the pointer, so the path need not end in a NUL.
  // isc_arg_unix adds the system's message for `error`.
  const intptr_t codes[] = {isc_arg_gds,
                            isc_io_error,
                            isc_arg_string,
                            reinterpret_cast<intptr_t>(operation),
                            isc_arg_cstring,
                            static_cast<intptr_t>(path_length),
                            reinterpret_cast<intptr_t>(path_bytes),
                            isc_arg_unix,
                            error,
                            isc_arg_end};
  status->setErrors(codes);
  throw raised{};
}

void raise_outside(status_type* status, const char* operation, const char* path_bytes, std::size_t path_length) {
  // Two errors in one vector: first the I/O error naming the path, then a generic one giving the
  // reason.
  const intptr_t codes[] = {isc_arg_gds,
                            isc_io_error,
                            isc_arg_string,
                            reinterpret_cast<intptr_t>(operation),
                            isc_arg_cstring,
                            static_cast<intptr_t>(path_length),
                            reinterpret_cast<intptr_t>(path_bytes),
                            isc_arg_gds,
                            isc_random,
                            isc_arg_string,
                            reinterpret_cast<intptr_t>(
                                "blobdepot_udr: the path lies outside the folders that blobdepot.conf allows"),
                            isc_arg_end};
  status->setErrors(codes);
  throw raised{};
}

void unexplained(status_type* status) noexcept { set_text(status, "blobdepot_udr: a call failed without a reason"); }

}  // namespace blobdepot::udr
