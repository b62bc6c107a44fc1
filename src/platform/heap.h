// The library's only allocator, with a seam for tests.
#pragma once

#include <cstddef>

namespace blobdepot::platform {

// nullptr when the heap is exhausted; never throws.
void* heap_alloc(std::size_t bytes) noexcept;
void heap_free(void* block) noexcept;

}  // namespace blobdepot::platform
