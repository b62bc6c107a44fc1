// Fault injection for tests: a build with BLOBDEPOT_FAULT_INJECTION makes
// the Nth call of any platform operation fail with a chosen error number.
// The shipped module is built without it and carries none of this.
#pragma once

namespace blobdepot::platform {

// Every operation that can be made to fail, by the name tests print.
#define BLOBDEPOT_FAULT_OPS(X)                                                     \
  X(alloc)                                                                         \
  X(open)                                                                          \
  X(read)                                                                          \
  X(write)                                                                         \
  X(close)                                                                         \
  X(make_folder)                                                                \
  X(remove)                                                                        \
  X(status)                                                                        \
  X(list_open)                                                                      \
  X(list_advance)                                                                   \
  X(size)                                                                          \
  X(folder) /* a root, its identity, or the parent of a level beneath one */       \
  X(config) /* the look at blobdepot.conf's identity */                            \
  X(seek)                                                                          \
  X(sync) /* a file's or a folder's flush to the disk */                           \
  X(lock)                                                                          \
  X(move)                                                                          \
  X(truncate)                                                                      \
  X(reserve)                                                                       \
  X(link) /* an unnamed file's open, or its link to a name */

enum class fault_op {
#define BLOBDEPOT_FAULT_ENUM(name) name,
  BLOBDEPOT_FAULT_OPS(BLOBDEPOT_FAULT_ENUM)
#undef BLOBDEPOT_FAULT_ENUM
  count_
};

// Each operation, in the order of the list, and its name.
inline constexpr fault_op all_fault_ops[] = {
#define BLOBDEPOT_FAULT_VALUE(name) fault_op::name,
    BLOBDEPOT_FAULT_OPS(BLOBDEPOT_FAULT_VALUE)
#undef BLOBDEPOT_FAULT_VALUE
};
inline constexpr const char* fault_op_names[] = {
#define BLOBDEPOT_FAULT_NAME(name) #name,
    BLOBDEPOT_FAULT_OPS(BLOBDEPOT_FAULT_NAME)
#undef BLOBDEPOT_FAULT_NAME
};
constexpr const char* fault_op_name(fault_op op) noexcept { return fault_op_names[static_cast<int>(op)]; }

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
#if !defined(_WIN32)
// The walk takes fs.protected_symlinks to be `value` from now on (-1: read
// the system's again), so that tests run its rule whatever the system says.
void protected_links_force(int value) noexcept;
#endif
#else
#define BLOBDEPOT_FAULT(op) 0
#endif

}  // namespace blobdepot::platform
