// The buffered file stream that both platforms' opens hand out. Internal to
// the platform layer.
#pragma once

#include <cstdio>

#include "platform/platform.h"

namespace blobdepot::platform {

struct file {
  std::FILE* stream;
};

// A stream record with its buffer, had before the open: running out of
// memory must never come after an open that truncated a file. nullptr and
// ENOMEM when memory cannot be had.
file* stream_reserve() noexcept;
// Completes a reserved record with the stream just opened. With no stream
// (the open failed) the record is released, errno kept, and nullptr returned.
file* stream_attach(file* f, std::FILE* stream) noexcept;

}  // namespace blobdepot::platform
