// Fault injection for tests: a build with BLOBDEPOT_FAULT_INJECTION makes
// the Nth call of any platform operation fail with a chosen error number.
// The shipped module is built without it and carries none of this.
#pragma once

namespace blobdepot::platform {

enum class fault_op {
  alloc,
  open,
  read,
  write,
  close,
  make_directory,
  remove,
  status,
  dir_open,
  dir_advance,
  size,
  folder,  // a root, a folder beneath one, a parent beneath one
  config,  // the look at blobdepot.conf's identity
  count_
};

#if defined(BLOBDEPOT_FAULT_INJECTION)
// Per thread: the `nth` call (1-based, counted from now) of `op` fails with
// `error`. nth == 0 disarms.
void fault_arm(fault_op op, unsigned nth, int error) noexcept;
// Disarms everything and zeroes the call counts.
void fault_reset() noexcept;
// Calls of `op` since the last reset.
unsigned fault_calls(fault_op op) noexcept;
// Counts one call of `op`; the error number it must fail with, or 0.
int fault_hit(fault_op op) noexcept;
#define BLOBDEPOT_FAULT(op) (::blobdepot::platform::fault_hit(op))
// Resolves paths beneath a root with `r` from now on (unknown: decide
// again at the next open), so that tests run both resolvers.
enum class beneath_resolver : unsigned char;
void resolver_force(beneath_resolver r) noexcept;
#else
#define BLOBDEPOT_FAULT(op) 0
#endif

}  // namespace blobdepot::platform
