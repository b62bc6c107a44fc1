/*
 * Counts the calls of each fault_op per thread and fails one chosen call: fault_arm stores an
 * absolute count to fail at, and fault_hit counts each call, returning the stored error once and
 * disarming when the count reaches it.
 */
#include "platform/fault.h"

namespace blobdepot::platform {
namespace {

constexpr int op_count = static_cast<int>(fault_op::count_);

struct fault_state {
  unsigned calls[op_count] = {};
  unsigned fail_at[op_count] = {};
  int error[op_count] = {};
};

thread_local fault_state state;

}  // namespace

void fault_arm(fault_op op, unsigned nth, int error) noexcept {
  const int i = static_cast<int>(op);
  // With 3 calls made, nth 2 sets fail_at to 5: the second call from now.
  state.fail_at[i] = nth == 0 ? 0 : state.calls[i] + nth;
  state.error[i] = error;
}

void fault_reset() noexcept { state = fault_state{}; }

unsigned fault_calls(fault_op op) noexcept {
  return state.calls[static_cast<int>(op)];
}

int fault_hit(fault_op op) noexcept {
  const int i = static_cast<int>(op);
  ++state.calls[i];
  if (state.fail_at[i] == 0 || state.calls[i] != state.fail_at[i]) return 0;
  state.fail_at[i] = 0;
  return state.error[i];
}

}  // namespace blobdepot::platform
