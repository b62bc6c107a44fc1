// Arguments at and past every length limit: no path may overflow the
// reader's fixed 260-unit records, and no declared length may make the
// module read a byte past the ones a descriptor declares. Under the
// sanitizer build any overflow of a fixed record is reported at once; the
// guard page below catches an over-read in every build.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "host/decode.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/guarded.h"
#include "walk.h"

namespace walk {
namespace {

namespace fs = std::filesystem;
using fake::scratch_dir;
using fake::text_arg;

std::set<std::string> names_listed(const std::string& listing) {
  std::set<std::string> names;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) names.insert(line.substr(line.rfind('\t') + 1));
  return names;
}

std::string listing_of(const std::string& path, bool* null = nullptr) {
  auto arg = text_arg::varying(path);
  fake::result_blob blob;
  file_list(arg.get(), blob.get());
  if (null != nullptr) *null = blob.is_null();
  return blob.content();
}

// A name of exactly `bytes` bytes, ending in three-byte characters where it
// can, so that the limit is met in the middle of multi-byte text too.
std::string name_of(std::size_t bytes, bool multibyte) {
  std::string name;
  while (multibyte && name.size() + 3 <= bytes && name.size() < 120) name += "\xE2\x82\xAC";
  name.append(bytes - name.size(), 'n');
  return name;
}

// For each directory path length p around the limits, entries whose name
// length n is around 256 - p: exactly those with p + n <= 256 are listed, and
// a path of more than 257 units lists nothing at all.
// Folder paths and names of every length around 256 bytes, with trailing
// separators: every entry is listed.
TEST(Limits, ListingOfEveryLengthIsWhole) {
  scratch_dir dir;
  const std::size_t base = dir.path.string().size() + 1;
  ASSERT_LT(base, 200u);
  for (std::size_t p = 200; p <= 262; ++p) {
    const std::string folder = dir.path.string() + "/" + std::string(p - base, 'd');
    ASSERT_EQ(folder.size(), p);
    fs::create_directory(folder);
    std::set<std::string> listable;
    for (long n : {1L, 255L - long(p), 256L - long(p), 257L - long(p), 56L, 255L}) {
      if (n < 1 || n > 255) continue;
      for (bool multibyte : {false, true}) {
        const std::string name = name_of(static_cast<std::size_t>(n), multibyte);
        fake::write_file(folder + "/" + name, "x");
        listable.insert(name);
      }
    }
    for (const std::string& suffix : {std::string(), std::string("/"), std::string("//")}) {
      SCOPED_TRACE("path of " + std::to_string(p) + " units + '" + suffix + "'");
      bool null = true;
      const std::string listing = listing_of(folder + suffix, &null);
      EXPECT_FALSE(null);
      EXPECT_EQ(names_listed(listing), listable);
    }
    fs::remove_all(folder);
  }
}

// Arguments of every size up to the 16-bit limit, in the shapes that stress
// the splitting of paths: none may crash, and none may succeed.
TEST(Limits, HugeArgumentsFailCleanly) {
  scratch_dir dir;
  const std::string prefix = dir / "";
  const std::string shapes[] = {std::string(65533, 'a'),  std::string(65533, '/'),
                                [] {
                                  std::string s;
                                  while (s.size() + 2 <= 30000) s += "a/";
                                  return s;
                                }(),
                                [] {
                                  std::string s;
                                  while (s.size() + 4 <= 65533) s += "\xF0\x9F\x98\x80";
                                  return s;
                                }(),
                                std::string(65533, '\xFF'), std::string(5000, 'b') + "/x"};
  for (const std::string& shape : shapes) {
    const std::string text = (prefix + shape).substr(0, 65533);
    SCOPED_TRACE(text.substr(prefix.size(), 12) + "... of " + std::to_string(text.size()));
    for (auto arg : {text_arg::varying(text), text_arg::fixed(text), text_arg::cstring(text)}) {
      fake::input_blob input({"data"});
      const int stored = file_store(input.get(), arg.get());
      EXPECT_NE(stored, 0);
      EXPECT_NE(stored, -1);
      fake::result_blob loaded;
      file_load(arg.get(), loaded.get());
      EXPECT_TRUE(loaded.is_null());
      bool null = true;
      EXPECT_EQ(listing_of(text, &null), "");
      EXPECT_FALSE(null);
      EXPECT_EQ(file_remove(arg.get()), -1);
    }
  }
  // Nothing may have been created beside the scratch folder's own content.
  for (const auto& e : fs::directory_iterator(dir.path)) ADD_FAILURE() << e.path();
}

TEST(Limits, NoDeclaredLengthReadsPastTheDeclaredBytes) {
  // Room for 65535 + 2 bytes, then the guard page.
  support::guarded_memory memory(65537);
  // No zero byte anywhere, so only the declared length can stop a read. No
  // prefix of the text names anything that exists, so the exports may try it.
  std::string text = "\x01\x01\x01nonexistent-blobdepot-folder/";
  while (text.size() < 70000) text += "\xC3\xA9x/";
  for (std::uint8_t dtype : {std::uint8_t(1), std::uint8_t(2), std::uint8_t(3), std::uint8_t(8)}) {
    for (std::size_t length : {0, 1, 2, 3, 4, 5, 31, 32, 33, 4095, 4096, 65534, 65535}) {
      SCOPED_TRACE("type " + std::to_string(dtype) + ", declared length " + std::to_string(length));
      std::string bytes = text.substr(0, length);
      if (dtype == 3 && length >= 2) {
        // A stored length of 0xFFFF: more than any declared length allows.
        bytes[0] = '\xFF';
        bytes[1] = '\xFF';
      }
      blobdepot::PARAMDSC d{};
      d.dsc_dtype = dtype;
      d.dsc_length = static_cast<std::uint16_t>(length);
      d.dsc_address = memory.place(bytes.data(), bytes.size());
      blobdepot::owned_names names;
      ASSERT_EQ(blobdepot::decode_argument(&d, true, names), 0);
      fake::result_blob loaded;
      file_load(&d, loaded.get());
      EXPECT_TRUE(loaded.is_null());
      fake::result_blob listed;
      file_list(&d, listed.get());
      EXPECT_EQ(listed.content(), "");
      EXPECT_EQ(file_remove(&d), -1);
      const std::size_t expected = dtype == 3 ? (length >= 2 ? length - 2 : 0) : length;
      if (dtype == 8 || (dtype == 3 && length < 2)) {
        EXPECT_FALSE(names.path);
      } else {
        // Exactly the declared bytes, no more (UTF-16 takes fewer units).
        if (sizeof(blobdepot::platform::path_char) == 1) {
          EXPECT_EQ(names.length, expected);
        } else {
          EXPECT_LE(names.length, expected);
        }
      }
    }
  }
}

}  // namespace
}  // namespace walk
