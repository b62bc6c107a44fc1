// Loading a file into a result blob.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "files/files.h"
#include "files/names.h"
#include "host/frame.h"
#include "platform/fault.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/fixture.h"

namespace {

using blobdepot::platform::fault_op;
using fake::result_blob;
using fake::text_arg;
namespace plat = blobdepot::platform;

using Load = fake::scratch_test;

std::string pattern(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
  return content;
}

TEST_F(Load, DeliversFileInBlocksOf4096) {
  struct size_case {
    std::size_t size;
    std::vector<std::size_t> blocks;
  };
  const size_case cases[] = {
      {0, {}}, {1, {1}}, {4096, {4096}}, {4097, {4096, 1}}, {10000, {4096, 4096, 1808}}};
  for (const auto& c : cases) {
    const std::string content = pattern(c.size);
    const std::string name = dir / ("f" + std::to_string(c.size));
    fake::write_file(name, content);
    auto path = text_arg::varying(name);
    result_blob blob;
    blobdepot::file_load(path.get(), blob.get());
    ASSERT_FALSE(blob.is_null()) << c.size;  // an empty file is an empty blob
    std::vector<std::size_t> blocks;
    for (const auto& s : blob.segments) blocks.push_back(s.size());
    EXPECT_EQ(blocks, c.blocks) << c.size;
    EXPECT_EQ(blob.content(), content) << c.size;
  }
}

TEST_F(Load, UnusablePathGivesNullWithoutTouchingFiles) {
  auto empty_varying = text_arg::varying("");
  auto empty_cstring = text_arg::cstring("");
  auto null_text = text_arg::null_text(dir / "x");
  auto integer = text_arg::integer(7);
  for (blobdepot::PARAMDSC* d :
       {static_cast<blobdepot::PARAMDSC*>(nullptr), empty_varying.get(), empty_cstring.get(),
        null_text.get(), integer.get()}) {
    result_blob blob;
    blobdepot::file_load(d, blob.get());
    EXPECT_TRUE(blob.is_null());
    EXPECT_EQ(blob.calls, 0);
  }
  // Without a result record there is nothing to clear.
  blobdepot::file_load(empty_varying.get(), nullptr);
  EXPECT_EQ(plat::fault_calls(fault_op::open), 0u);
}

TEST_F(Load, NoResultHandleOpensNothing) {
  fake::write_file(dir / "a", "abc");
  auto path = text_arg::varying(dir / "a");
  result_blob blob;
  blob.clear_handle();
  blobdepot::file_load(path.get(), blob.get());
  EXPECT_EQ(blob.calls, 0);
  EXPECT_TRUE(blob.is_null());
  blobdepot::file_load(path.get(), nullptr);
  EXPECT_EQ(plat::fault_calls(fault_op::open), 0u);
}

TEST_F(Load, UnopenableFilesGiveNull) {
  std::filesystem::create_directory(dir / "sub");
  for (const std::string& name : {dir / "missing", dir / "sub", dir / "sub/"}) {
    auto path = text_arg::varying(name);
    result_blob blob;
    blobdepot::file_load(path.get(), blob.get());
    EXPECT_TRUE(blob.is_null()) << name;
    EXPECT_EQ(blob.calls, 0) << name;
  }
}

TEST_F(Load, TextTypesNameTheSameFile) {
  fake::write_file(dir / "plain.txt", "plain");
  fake::write_file(dir / "padded.txt  ", "padded");  // trailing spaces belong to the name
  const std::string plain = dir / "plain.txt";
  text_arg args[] = {text_arg::fixed(plain), text_arg::cstring(plain), text_arg::varying(plain),
                     text_arg::fixed(dir / "padded.txt", (dir / "padded.txt").size() + 2)};
  const char* expected[] = {"plain", "plain", "plain", "padded"};
  for (int i = 0; i < 4; ++i) {
    result_blob blob;
    blobdepot::file_load(args[i].get(), blob.get());
    ASSERT_FALSE(blob.is_null()) << i;
    EXPECT_EQ(blob.content(), expected[i]) << i;
  }
}

#ifndef _WIN32
// The bytes are the name, in one attempt: never the file named by the
// lossy decoding of a name that is not UTF-8.
TEST_F(Load, NameThatIsNotUtf8IsItsBytes) {
  const std::string latin1 = dir / "caf\xE9.txt";
  fake::write_file(latin1, "latin");
  fake::write_file(dir / "caf\xEF\xBF\xBD.txt", "bystander");
  auto path = text_arg::varying(latin1);
  result_blob blob;
  blobdepot::file_load(path.get(), blob.get());
  ASSERT_FALSE(blob.is_null());
  EXPECT_EQ(blob.content(), "latin");
  EXPECT_EQ(plat::fault_calls(fault_op::open), 1u);
  plat::fault_reset();
  auto missing = text_arg::varying(dir / "missing");
  result_blob none;
  blobdepot::file_load(missing.get(), none.get());
  EXPECT_TRUE(none.is_null());
  EXPECT_EQ(plat::fault_calls(fault_op::open), 1u);
}

TEST_F(Load, BackslashIsAnOrdinaryCharacter) {
  fake::write_file(dir / "a\\b", "one name");
  auto path = text_arg::varying(dir / "a\\b");
  result_blob blob;
  blobdepot::file_load(path.get(), blob.get());
  EXPECT_EQ(blob.content(), "one name");
}

TEST_F(Load, ReadErrorGivesNullNotAShortBlob) {
  // Offset 0 of a process's memory is never mapped: the first read fails.
  auto path = text_arg::cstring("/proc/self/mem");
  result_blob blob;
  blobdepot::file_load(path.get(), blob.get());
  EXPECT_TRUE(blob.is_null());
}
#endif

TEST_F(Load, FaultsEndInNullAndReleaseEverything) {
  // Several of the load's reads, the last one short.
  const std::string content = pattern(3 * 1024 * 1024 + 5);
  fake::write_file(dir / "f", content);
  auto path = text_arg::varying(dir / "f");
  struct fault_case {
    fault_op op;
    int error;
    bool null;
  };
  // Every allocation (the argument's copies, the transfer buffer) and every
  // read, in turn.
  const fault_case cases[] = {{fault_op::alloc, ENOMEM, true}, {fault_op::read, EIO, true},
                              {fault_op::open, EIO, true}};
  for (const auto& c : cases) {
    for (unsigned n = 1;; ++n) {
      const std::size_t held = fake::open_descriptors();
      plat::fault_reset();
      plat::fault_arm(c.op, n, c.error);
      result_blob blob;
      blobdepot::file_load(path.get(), blob.get());
      const bool hit = plat::fault_calls(c.op) >= n;
      plat::fault_reset();
      EXPECT_EQ(fake::open_descriptors(), held) << int(c.op) << "/" << n;
      if (!hit) {
        EXPECT_GT(n, 1u) << int(c.op);  // the fault was met at least once
        EXPECT_FALSE(blob.is_null()) << int(c.op);
        break;
      }
      EXPECT_EQ(blob.is_null(), c.null) << int(c.op) << "/" << n;
      if (!c.null) {
        EXPECT_TRUE(blob.content() == content) << int(c.op) << "/" << n;  // not printed: 768 KiB
      }
    }
  }
  // The reads were several.
  plat::fault_reset();
  result_blob blob;
  blobdepot::file_load(path.get(), blob.get());
  EXPECT_GE(plat::fault_calls(fault_op::read), 3u);
  EXPECT_TRUE(blob.content() == content);
}

// A host's blob that holds at most `most` bytes.
class bounded_sink final : public blobdepot::segment_sink {
 public:
  explicit bounded_sink(std::uint64_t most) : most_(most) {}
  void append(const unsigned char* data, std::size_t length) override {
    content.append(reinterpret_cast<const char*>(data), length);
  }
  std::uint64_t most_bytes() const noexcept override { return most_; }
  std::string content;

 private:
  std::uint64_t most_;
};

int load_into(const std::string& file, blobdepot::segment_sink& sink) {
  blobdepot::owned_names names;
  if (int error = blobdepot::decode_names(file.data(), file.size(), false, names)) return error;
  return blobdepot::load_file(names.view(), sink);
}

// A file longer than the host's blob can hold is refused before a byte is
// read (its length would wrap in the blob); one that fits loads whole.
TEST_F(Load, FileLongerThanTheHostsBlobIsRefusedBeforeReading) {
  const std::string content = pattern(300000);
  fake::write_file(dir / "f", content);
  struct limit_case {
    std::uint64_t most;
    int result;
  };
  const limit_case cases[] = {{300000, 0}, {300001, 0}, {299999, EFBIG}, {1, EFBIG}};
  for (const auto& c : cases) {
    plat::fault_reset();
    bounded_sink sink(c.most);
    EXPECT_EQ(load_into(dir / "f", sink), c.result) << c.most;
    if (c.result == 0) {
      EXPECT_TRUE(sink.content == content) << c.most;
    } else {
      EXPECT_EQ(sink.content, "") << c.most;
      EXPECT_EQ(plat::fault_calls(fault_op::read), 0u) << c.most;
    }
  }
  // Without the size there is no bound: no load.
  plat::fault_reset();
  plat::fault_arm(fault_op::size, 1, EIO);
  bounded_sink sink(~std::uint64_t{0});
  EXPECT_EQ(load_into(dir / "f", sink), EIO);
  EXPECT_EQ(plat::fault_calls(fault_op::read), 0u);
}

#if !defined(_WIN32)
// Files that report size 0 are read to their end, no further than the
// host's blob (and 64 MiB) allow: /proc/self/pagemap has 8 bytes for every
// page of the address space, far more than either.
TEST_F(Load, FilesReportingSizeZeroAreReadToTheirEndWithinTheLimit) {
  const std::string version = fake::read_file("/proc/version");
  ASSERT_FALSE(version.empty());
  bounded_sink fits(version.size());
  EXPECT_EQ(load_into("/proc/version", fits), 0);
  EXPECT_EQ(fits.content, version);
  bounded_sink short_by_one(version.size() - 1);
  EXPECT_EQ(load_into("/proc/version", short_by_one), EFBIG);
  bounded_sink endless(1000000);
  EXPECT_EQ(load_into("/proc/self/pagemap", endless), EFBIG);
  EXPECT_LE(endless.content.size(), 1000000u);
}
#endif

}  // namespace
