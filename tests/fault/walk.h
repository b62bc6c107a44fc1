// Walking a fault through every call of one platform operation: the first
// call fails, then the second, and so on, until the export completes without
// reaching the armed fault. Each step must release every descriptor and every
// heap block it took, whatever the fault hit.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/records.h"
#include "platform/fault.h"
#include "support/files.h"

namespace walk {

using blobdepot::BLOBCALLBACK;
using blobdepot::PARAMDSC;
using blobdepot::platform::fault_op;
using fake::heap_in_use;
using fake::open_descriptors;

// The five exports, compiled into the test from the module's own source.
extern "C" {
int version();
int file_store(BLOBCALLBACK* input, PARAMDSC* path);
void file_load(PARAMDSC* path, BLOBCALLBACK* result);
int file_remove(PARAMDSC* path);
void file_list(PARAMDSC* path, BLOBCALLBACK* result);
}

inline const char* op_name(fault_op op) { return blobdepot::platform::fault_op_name(op); }
inline constexpr const auto& all_ops = blobdepot::platform::all_fault_ops;

// A result blob whose segments land in memory reserved beforehand, so that
// taking the heap's figure around a call counts only what the call holds.
struct result_sink {
  BLOBCALLBACK cb{};
  std::string content;
  int segments = 0;
  bool overflow = false;

  explicit result_sink(std::size_t room) {
    content.reserve(room);
    cb.blob_handle = this;
    cb.blob_put_segment = [](void* h, const unsigned char* buf, std::uint16_t len) {
      auto* self = static_cast<result_sink*>(h);
      ++self->segments;
      if (self->content.size() + len > self->content.capacity()) {
        self->overflow = true;
        return;
      }
      self->content.append(reinterpret_cast<const char*>(buf), len);
    };
  }
  result_sink(const result_sink&) = delete;
  BLOBCALLBACK* get() { return &cb; }
  bool is_null() const { return cb.blob_handle == nullptr; }
};

// Faults injected across the whole run, for the closing figure.
unsigned long& injected_total();

inline constexpr unsigned step_limit = 10000;

// For n = 1, 2, ...: `prepare()` lays out the file system, the nth call of
// `op` fails with `error` during `call()`, then `check(n, hit)` judges the
// outcome. Ends at the first step whose call never reached the fault and
// returns the number of faults that hit.
template <typename Prepare, typename Call, typename Check>
unsigned run(fault_op op, int error, Prepare prepare, Call call, Check check) {
  namespace plat = blobdepot::platform;
  prepare();
  call();  // once unfaulted: the C library's one-time set-ups are not leaks
  for (unsigned n = 1; n <= step_limit; ++n) {
    SCOPED_TRACE(std::string(op_name(op)) + " fails at call " + std::to_string(n) + " with " +
                 std::strerror(error));
    prepare();
    const std::size_t fds = open_descriptors();
    const std::size_t heap = heap_in_use();
    plat::fault_reset();
    plat::fault_arm(op, n, error);
    call();
    const bool hit = plat::fault_calls(op) >= n;
    plat::fault_reset();
    const std::size_t heap_after = heap_in_use();
    EXPECT_EQ(open_descriptors(), fds) << "a descriptor was left open";
    EXPECT_EQ(heap_after, heap) << "heap blocks were left behind";
    check(n, hit);
    if (!hit) return n - 1;
    ++injected_total();
    if (testing::Test::HasFatalFailure()) return n;
  }
  ADD_FAILURE() << op_name(op) << ": the call never completed";
  return step_limit;
}

}  // namespace walk
