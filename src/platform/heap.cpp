/*
 * Wraps malloc and free behind the alloc fault seam; zero bytes asks for one, so null only ever
 * means failure.
 */
#include "platform/heap.h"

#include <cstdlib>

#include "platform/fault.h"

namespace blobdepot::platform {

void* heap_alloc(std::size_t bytes) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::alloc)) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void heap_free(void* block) noexcept { std::free(block); }

}  // namespace blobdepot::platform
