// file_store fed by a server that hands over any segment sizes and counts,
// then file_load of the same file: the file must hold exactly the bytes
// delivered, and the load must give them back in blocks of 4096.
//
// Input: 4 bytes of blob_max_segment, one byte choosing the path, then
// segments, each a 2-byte length, a control byte and that many bytes (cut
// short at the end of the input). Control bit 0 reports a segment of length
// 0 first; bit 1 makes the server claim more bytes than the buffer holds.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/frame.h"
#include "host/records.h"
#include "support/files.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const fake::scratch_dir folder;

// The server's side of the input blob.
struct server_blob {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;         // next unread input byte
  std::size_t left = 0;       // bytes of the current segment still to hand over
  bool empty_first = false;   // report a zero-length segment before it
  bool overclaim = false;     // claim more than the buffer holds
  std::string delivered;      // what a faithful server handed over
  bool claimed_too_much = false;
  unsigned calls = 0;
};

std::int16_t get_segment(void* handle, unsigned char* buffer, std::uint16_t size,
                         std::uint16_t* length) {
  auto* b = static_cast<server_blob*>(handle);
  check(++b->calls < 1000000);
  if (b->left == 0) {
    if (b->at + 3 > b->size) {
      *length = 0;
      return 0;
    }
    b->left = static_cast<std::size_t>(b->data[b->at] | b->data[b->at + 1] << 8);
    b->empty_first = (b->data[b->at + 2] & 1) != 0;
    b->overclaim = (b->data[b->at + 2] & 2) != 0;
    b->at += 3;
    if (b->left > b->size - b->at) b->left = b->size - b->at;
    // A server with no room to give never hands over bytes: such a blob is
    // only empty segments.
    if (size == 0) b->left = 0;
    if (b->empty_first || b->left == 0) {
      *length = 0;
      return 1;
    }
  }
  if (b->overclaim && size < 65535) {
    b->claimed_too_much = true;
    *length = static_cast<std::uint16_t>(size + 1);
    return 1;
  }
  // A segment longer than the buffer comes in pieces, as the server sends it.
  const std::size_t piece = b->left < size ? b->left : size;
  std::memcpy(buffer, b->data + b->at, piece);
  b->delivered.append(reinterpret_cast<const char*>(b->data + b->at), piece);
  b->at += piece;
  b->left -= piece;
  *length = static_cast<std::uint16_t>(piece);
  return 1;
}

struct loaded_blob {
  std::string content;
  std::size_t segments = 0;
  bool short_block = false;  // a block shorter than 4096 before the last
  std::size_t last = 0;
};

void put_segment(void* handle, const unsigned char* buffer, std::uint16_t length) {
  auto* b = static_cast<loaded_blob*>(handle);
  if (b->segments != 0 && b->last != 4096) b->short_block = true;
  check(length >= 1 && length <= 4096);
  b->content.append(reinterpret_cast<const char*>(buffer), length);
  b->last = length;
  ++b->segments;
}

blobdepot::PARAMDSC text(std::string& s) {
  blobdepot::PARAMDSC d{};
  d.dsc_dtype = blobdepot::dtype_cstring;
  d.dsc_length = static_cast<std::uint16_t>(s.size());
  d.dsc_address = reinterpret_cast<unsigned char*>(s.data());
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  static const char* const shapes[] = {"/data.bin", "/a/data.bin", "/a/b/c/data.bin", "/a/\\b.bin"};
  std::string path = folder.path.string() + shapes[data[4] % 4];

  server_blob input;
  input.data = data + 5;
  input.size = size - 5;
  blobdepot::BLOBCALLBACK in{};
  in.blob_get_segment = get_segment;
  in.blob_handle = &input;
  std::memcpy(&in.blob_max_segment, data, 4);
  blobdepot::PARAMDSC arg = text(path);
  const int stored = blobdepot::file_store(&in, &arg);

  // What reached the file: all of it; after a false claim, nothing, since a
  // new file that could not be written whole is removed.
  check(stored == (input.claimed_too_much ? EIO : 0));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (stored != 0) {
    check(f == nullptr);
    return 0;
  }
  check(f != nullptr);
  std::string on_disk;
  char block[8192];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, f)) > 0;) on_disk.append(block, got);
  std::fclose(f);
  check(on_disk == input.delivered);

  loaded_blob out;
  blobdepot::BLOBCALLBACK result{};
  result.blob_handle = &out;
  result.blob_put_segment = put_segment;
  blobdepot::file_load(&arg, &result);
  check(result.blob_handle != nullptr);
  check(out.content == on_disk && !out.short_block);
  check(out.segments == (on_disk.size() + 4095) / 4096);

  check(blobdepot::file_remove(&arg) == 0);
  check(blobdepot::file_remove(&arg) == -1);
  return 0;
}
