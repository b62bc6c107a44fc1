// file_load through the module's exported symbol.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/fake_server.h"
#include "support/files.h"
#include "support/module.h"

namespace {

using fake::result_blob;
using fake::text_arg;

TEST(ModuleLoad, ReadsAFileAndFollowsTheResultConventions) {
  fake::scratch_dir dir;
  std::string content(3 * 4096 + 77, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  fake::write_file(dir / "data.bin", content);
  fake::write_file(dir / "empty", "");

  auto path = text_arg::varying(dir / "data.bin");
  result_blob blob;
  support::built_module().file_load(path.get(), blob.get());
  ASSERT_FALSE(blob.is_null());
  EXPECT_EQ(blob.segments.size(), 4u);
  EXPECT_EQ(blob.content(), content);

  auto empty = text_arg::cstring(dir / "empty");
  result_blob empty_blob;
  support::built_module().file_load(empty.get(), empty_blob.get());
  EXPECT_FALSE(empty_blob.is_null());
  EXPECT_EQ(empty_blob.calls, 0);

  auto missing = text_arg::fixed(dir / "missing");
  result_blob missing_blob;
  support::built_module().file_load(missing.get(), missing_blob.get());
  EXPECT_TRUE(missing_blob.is_null());

  result_blob null_blob;
  support::built_module().file_load(nullptr, null_blob.get());
  EXPECT_TRUE(null_blob.is_null());
  EXPECT_EQ(null_blob.calls, 0);
}

// A result blob that hands each segment to `on_segment`, and keeps them.
struct watched_blob {
  blobdepot::BLOBCALLBACK cb{};
  std::string content;
  int segments = 0;
  std::function<void(watched_blob&)> on_segment;

  watched_blob() {
    cb.blob_handle = this;
    cb.blob_put_segment = [](void* h, const unsigned char* buf, std::uint16_t len) {
      auto* self = static_cast<watched_blob*>(h);
      ++self->segments;
      self->content.append(reinterpret_cast<const char*>(buf), len);
      if (self->on_segment) self->on_segment(*self);
    };
  }
  watched_blob(const watched_blob&) = delete;
  bool is_null() const { return cb.blob_handle == nullptr; }
};

std::string pattern(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i % 251 + i / 65536);
  return content;
}

// Another thread appends to the file while it is loaded (as the database's
// own file grows with the blob it takes): the load gives exactly the bytes
// the file had at the open, and ends.
TEST(ModuleLoad, FileAppendedToDuringTheLoadGivesTheBytesItHadAtTheOpen) {
  fake::scratch_dir dir;
  const std::string file = dir / "growing.bin";
  const std::string content = pattern(3 * 1024 * 1024 + 5);
  fake::write_file(file, content);
  constexpr int chunk = 64 * 1024, most_chunks = 64;  // at most 4 MiB appended
  std::atomic<int> appended{0};
  std::atomic<bool> go{false}, stop{false};
  std::thread appender([&] {
    while (!go) std::this_thread::yield();
    std::ofstream out(file, std::ios::binary | std::ios::app);
    const std::string more(chunk, 'A');
    while (!stop && appended < most_chunks) {
      out.write(more.data(), chunk);
      out.flush();
      ++appended;
    }
  });
  watched_blob blob;
  // At the first segment the load is under way: it waits for appends.
  blob.on_segment = [&](watched_blob& b) {
    if (b.segments != 1) return;
    go = true;
    while (appended < 4) std::this_thread::yield();
  };
  auto path = text_arg::varying(file);
  support::built_module().file_load(path.get(), &blob.cb);
  stop = true;
  go = true;
  appender.join();
  ASSERT_FALSE(blob.is_null());
  EXPECT_EQ(blob.content.size(), content.size());
  EXPECT_TRUE(blob.content == content);  // not printed: megabytes
  EXPECT_GE(std::filesystem::file_size(file), content.size() + 4 * chunk);
}

// A file that shrinks while it is loaded gives what is there: a start of
// what it held, at least what it kept.
TEST(ModuleLoad, FileCutDuringTheLoadGivesWhatIsThere) {
  fake::scratch_dir dir;
  const std::string file = dir / "shrinking.bin";
  const std::string content = pattern(3 * 1024 * 1024 + 5);
  fake::write_file(file, content);
  constexpr std::uintmax_t kept = 300 * 1024;
  watched_blob blob;
  blob.on_segment = [&](watched_blob& b) {
    if (b.segments == 1) std::filesystem::resize_file(file, kept);
  };
  auto path = text_arg::varying(file);
  support::built_module().file_load(path.get(), &blob.cb);
  ASSERT_FALSE(blob.is_null());
  EXPECT_GE(blob.content.size(), kept);
  EXPECT_LT(blob.content.size(), content.size());
  EXPECT_TRUE(content.compare(0, blob.content.size(), blob.content) == 0);
}

// Firebird 3 keeps a blob's length in 32 bits: a file of 4 GiB or more is
// NULL before a byte is read (sparse files: no disk used); one byte less
// is loaded (stopped here by the caller's exception at its first segment).
TEST(ModuleLoad, FilesPastTheBlobLengthAreNullBeforeAnythingIsRead) {
  fake::scratch_dir dir;
  struct size_case {
    std::uintmax_t size;
    bool refused;
  };
  const size_case cases[] = {
#if !defined(_WIN32)
      // Stopped by an exception through the module, which releases its
      // file on Linux only (see ExceptionFromACallbackReachesTheCallerReleasingAll).
      {(std::uintmax_t{4} << 30) - 1, false},
#endif
      {std::uintmax_t{4} << 30, true},
      {std::uintmax_t{5} << 30, true}};
  struct stop_here {};
  for (const auto& c : cases) {
    const std::string file = dir / ("sparse" + std::to_string(c.size));
    {
      std::ofstream(file, std::ios::binary);
    }
    std::error_code ec;
    std::filesystem::resize_file(file, c.size, ec);
    if (ec) GTEST_SKIP() << "no sparse file of " << c.size << " bytes here: " << ec.message();
    watched_blob blob;
    blob.on_segment = [](watched_blob&) { throw stop_here{}; };
    auto path = text_arg::varying(file);
    bool stopped = false;
    try {
      support::built_module().file_load(path.get(), &blob.cb);
    } catch (const stop_here&) {
      stopped = true;
    }
    EXPECT_EQ(blob.is_null(), c.refused) << c.size;
    EXPECT_EQ(blob.segments, c.refused ? 0 : 1) << c.size;
    EXPECT_EQ(stopped, !c.refused) << c.size;
    std::filesystem::remove(file);
  }
}

}  // namespace
