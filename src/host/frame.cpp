// The legacy frame around the operations: each function decodes its path
// argument, runs the prologue that every file function shares, adapts the
// server's blob callback records to the operations' sources and sinks, and
// turns what an operation answers into the function's result.
#include "host/frame.h"

#include <cerrno>
#include <cstdint>

#include "files/files.h"
#include "host/decode.h"
#include "listing/listing.h"

namespace blobdepot {
namespace {

// A result blob: each segment one blob_put_segment call.
class blob_sink final : public segment_sink {
 public:
  explicit blob_sink(BLOBCALLBACK& blob) noexcept : blob_(blob) {}
  void append(const unsigned char* data, std::size_t length) override {
    blob_.blob_put_segment(blob_.blob_handle, data, static_cast<std::uint16_t>(length));
  }
  // Firebird 3 keeps a blob's length in 32 bits: a longer one would wrap.
  std::uint64_t most_bytes() const noexcept override { return 0xFFFFFFFF; }

 private:
  BLOBCALLBACK& blob_;
};

// An input blob, read into a buffer of the size its largest segment takes:
// the low 16 bits of blob_max_segment.
class blob_source final : public segment_source {
 public:
  explicit blob_source(const BLOBCALLBACK& blob) noexcept
      : blob_(blob), room_(static_cast<std::uint16_t>(blob.blob_max_segment & 0xFFFF)) {}
  std::size_t room() const noexcept override { return room_; }
  pull next(unsigned char* buffer, std::size_t& length) override {
    std::uint16_t got = 0;
    // Every 0 is the end, whatever its cause.
    if (blob_.blob_get_segment(blob_.blob_handle, buffer, room_, &got) == 0) return pull::end;
    // A length past the buffer would make us write bytes we never received.
    if (got > room_) return pull::fault;
    length = got;
    return pull::segment;
  }
  // The server fills it when it opens the blob.
  std::uint64_t expected_bytes() override {
    return blob_.blob_total_length < 0 ? unknown : static_cast<std::uint64_t>(blob_.blob_total_length);
  }

 private:
  const BLOBCALLBACK& blob_;
  std::uint16_t room_;
};

// The prologue of the two functions that fill a result blob: an absent or
// empty path is a NULL result, a missing result blob means nothing to do;
// otherwise `fill` runs, and the result is NULL when it fails.
template <typename Fill>
void fill_result(const PARAMDSC* path_arg, BLOBCALLBACK* result, bool keep_second, Fill fill) {
  owned_names names;
  decode_argument(path_arg, keep_second, names);
  if (!names.usable()) {
    if (result != nullptr) result->blob_handle = nullptr;
    return;
  }
  if (result == nullptr || result->blob_handle == nullptr) return;
  blob_sink sink(*result);
  if (fill(names.view(), sink) != 0) result->blob_handle = nullptr;
}

}  // namespace

void file_load(const PARAMDSC* path_arg, BLOBCALLBACK* result) {
  fill_result(path_arg, result, true, [](const path_names& path, segment_sink& sink) {
    return load_file(path, sink);
  });
}

void file_list(const PARAMDSC* path_arg, BLOBCALLBACK* result) {
  fill_result(path_arg, result, false, [](const path_names& path, segment_sink& sink) {
    return list_folder(path.path, sink);
  });
}

int file_store(const BLOBCALLBACK* input, const PARAMDSC* path_arg) {
  owned_names names;
  if (const int error = decode_argument(path_arg, false, names)) return error;
  if (!names.usable()) return -1;
  if (input == nullptr || input->blob_handle == nullptr) return -1;
  blob_source source(*input);
  return store_file(names.view(), source);
}

int file_remove(const PARAMDSC* path_arg) noexcept {
  owned_names names;
  decode_argument(path_arg, true, names);
  if (!names.usable()) return -1;
  return remove_file(names.view()) == 0 ? 0 : -1;
}

}  // namespace blobdepot
