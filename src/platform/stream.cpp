// Memory and buffered streams, the same on every platform.
#include "platform/stream.h"

#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/fault.h"

namespace blobdepot::platform {
namespace {

// Data moves in 4096-byte blocks and in segments of at most 64 KiB; with the
// C library's default buffer (4 KiB) every one of them is a system call,
// which costs more than the copy on a warm cache. 256 KiB makes it one call
// per 256 KiB for one extra copy; larger buffers gain nothing more.
constexpr std::size_t stream_buffer_bytes = 256 * 1024;
// The kernel copies into the buffer fastest when it starts on a cache line.
constexpr std::size_t stream_buffer_alignment = 64;

}  // namespace

void* heap_alloc(std::size_t bytes) noexcept {
  void* block = BLOBDEPOT_FAULT(fault_op::alloc) ? nullptr : std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) errno = ENOMEM;  // whatever error an injected fault carried
  return block;
}

// Keeps errno: owners release their blocks on the way out of a failed call.
void heap_free(void* block) noexcept {
  const int error = errno;
  std::free(block);
  errno = error;
}

file* stream_reserve() noexcept {
  // The record and the stream's buffer in one block, released together by
  // file_close.
  return static_cast<file*>(heap_alloc(sizeof(file) + stream_buffer_alignment + stream_buffer_bytes));
}

file* stream_attach(file* f, std::FILE* stream) noexcept {
  if (stream == nullptr) {
    heap_free(f);  // keeps the open's errno
    return nullptr;
  }
  const std::uintptr_t after = reinterpret_cast<std::uintptr_t>(f + 1);
  const std::uintptr_t aligned = (after + stream_buffer_alignment - 1) & ~(stream_buffer_alignment - 1);
  std::setvbuf(stream, reinterpret_cast<char*>(aligned), _IOFBF, stream_buffer_bytes);
#if defined(__GLIBC__)
  // One call on one thread owns the stream: its lock would be pure cost.
  __fsetlocking(stream, FSETLOCKING_BYCALLER);
#endif
  f->stream = stream;
  return f;
}

std::ptrdiff_t file_read(file* f, void* buffer, std::size_t size) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::read)) return -1;
  errno = 0;
  const std::size_t got = std::fread(buffer, 1, size, f->stream);
  if (got < size && std::ferror(f->stream)) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

bool file_write(file* f, const void* buffer, std::size_t size) noexcept {
  if (BLOBDEPOT_FAULT(fault_op::write)) return false;
  errno = 0;
  if (std::fwrite(buffer, size, 1, f->stream) == 1) return true;
  if (errno == 0) errno = EIO;
  return false;
}

int file_close(file* f) noexcept {
  errno = 0;
  int result = std::fclose(f->stream) == 0 ? 0 : (errno != 0 ? errno : EIO);
  heap_free(f);
  if (BLOBDEPOT_FAULT(fault_op::close)) result = errno;
  return result;
}

}  // namespace blobdepot::platform
