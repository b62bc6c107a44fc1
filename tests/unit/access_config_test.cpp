// The text of blobdepot.conf, line by line: what parses, what fails closed
// and why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/access_config.h"

namespace {

using blobdepot::access::access_mode;
using blobdepot::access::parse_config;
using blobdepot::access::path_rules;
using blobdepot::access::text_span;

struct config_case {
  const char* text;
  path_rules rules;
  access_mode mode;
  bool parsed;
  std::vector<std::string> folders;
  unsigned line;  // of the fault, when it does not parse
};

constexpr auto posix = path_rules::posix;
constexpr auto windows = path_rules::windows;
constexpr auto none = access_mode::none;
constexpr auto full = access_mode::full;
constexpr auto restrict = access_mode::restrict;

const config_case cases[] = {
    // Settings as an administrator writes them.
    {"FileAccess = Full\n", posix, full, true, {}, 0},
    {"FileAccess = None\n", posix, none, true, {}, 0},
    {"FileAccess = Restrict /srv/files\n", posix, restrict, true, {"/srv/files"}, 0},
    {"FileAccess = Restrict /a;/b c ; /d/\n", posix, restrict, true, {"/a", "/b c", "/d/"}, 0},
    // Keywords in any case, blanks and comments anywhere, CR LF endings, a BOM.
    {"  fileaccess\t=\tFULL  # everything\n", posix, full, true, {}, 0},
    {"# comment\n\n   \nFILEACCESS=restrict /x\r\n# end", posix, restrict, true, {"/x"}, 0},
    {"\xEF\xBB\xBF" "FileAccess = None\r\n", posix, none, true, {}, 0},
    {"FileAccess = Restrict /a;;/b;\n", posix, restrict, true, {"/a", "/b"}, 0},
    {"FileAccess = Restrict /a # /b\n", posix, restrict, true, {"/a"}, 0},
    // A file that sets nothing: None, as Firebird's own default for external files.
    {"", posix, none, true, {}, 0},
    {"# FileAccess = Full\n", posix, none, true, {}, 0},
    // Windows: drive letters with either separator.
    {"FileAccess = Restrict C:\\data; d:/more\n", windows, restrict, true, {"C:\\data", "d:/more"}, 0},
    // What fails closed, and on which line.
    {"FileAccess = Full\nFileAccess = Full\n", posix, none, false, {}, 2},
    {"FileAccess = Full\nfileaccess = None\n", posix, none, false, {}, 2},
    {"# one\nExternalFileAccess = Full\n", posix, none, false, {}, 2},
    {"FileAccess Full\n", posix, none, false, {}, 1},
    {"= Full\n", posix, none, false, {}, 1},
    {"FileAccess =\n", posix, none, false, {}, 1},
    {"FileAccess = Everything\n", posix, none, false, {}, 1},
    {"FileAccess = Restricted /a\n", posix, none, false, {}, 1},
    {"FileAccess = Full /a\n", posix, none, false, {}, 1},
    {"FileAccess = Restrict\n", posix, none, false, {}, 1},
    {"FileAccess = Restrict ;\n", posix, none, false, {}, 1},
    {"FileAccess = Restrict srv/files\n", posix, none, false, {}, 1},
    {"FileAccess = Restrict /a;b\n", posix, none, false, {}, 1},
    {"FileAccess = Restrict /a/../etc\n", posix, none, false, {}, 1},
    {"FileAccess = Restrict /a/./b\n", posix, none, false, {}, 1},
    {"FileAccess = Restrict C:\\data\n", posix, none, false, {}, 1},
    {"FileAccess = Restrict /data\n", windows, none, false, {}, 1},
    {"FileAccess = Restrict C:data\n", windows, none, false, {}, 1},
    {"FileAccess = Restrict \\\\server\\share\n", windows, none, false, {}, 1},
    {"FileAccess = Restrict C:\\a\\..\\b\n", windows, none, false, {}, 1},
    // A wrong line after a good one still fails the whole file.
    {"FileAccess = Restrict /a\nnonsense\n", posix, none, false, {}, 2},
};

TEST(AccessConfig, LinesAsTheAdministratorWritesThem) {
  for (const config_case& c : cases) {
    const std::string text = c.text;
    std::vector<text_span> spans(blobdepot::access::folder_capacity(text.data(), text.size()));
    const auto got = parse_config(text.data(), text.size(), c.rules, spans.data());
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    EXPECT_EQ(got.parsed, c.parsed);
    EXPECT_EQ(got.mode, c.mode);
    if (!c.parsed) {
      EXPECT_NE(got.reason, nullptr);
      EXPECT_EQ(got.line, c.line);
      continue;
    }
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < got.folders; ++i) folders.push_back(text.substr(spans[i].at, spans[i].length));
    EXPECT_EQ(folders, c.folders);
  }
}

// A NUL byte may hide the rest of a line from a reader of the file.
TEST(AccessConfig, NulByteFailsClosed) {
  const std::string text("FileAccess = Full\0# x\n", 22);
  std::vector<text_span> spans(blobdepot::access::folder_capacity(text.data(), text.size()));
  const auto got = parse_config(text.data(), text.size(), posix, spans.data());
  EXPECT_FALSE(got.parsed);
  EXPECT_EQ(got.mode, none);
}

// The caller's array is sized by folder_capacity: a list of many folders
// never writes past it.
TEST(AccessConfig, CapacityCoversEveryFolder) {
  std::string text = "FileAccess = Restrict ";
  for (int i = 0; i < 100; ++i) text += "/f" + std::to_string(i) + ";";
  const std::size_t capacity = blobdepot::access::folder_capacity(text.data(), text.size());
  std::vector<text_span> spans(capacity + 1, text_span{999, 999});
  const auto got = parse_config(text.data(), text.size(), posix, spans.data());
  ASSERT_TRUE(got.parsed);
  EXPECT_EQ(got.folders, 100u);
  EXPECT_LE(got.folders, capacity);
  EXPECT_EQ(spans[capacity].at, 999u);
}

}  // namespace
