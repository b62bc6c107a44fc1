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
using blobdepot::access::folder_use;
using blobdepot::access::parsed_folder;
using blobdepot::access::parsed_scope;
using blobdepot::access::text_span;

// What parse_config wrote, sized as config_capacity says.
struct parsed {
  std::string text;
  std::vector<parsed_folder> folders;
  std::vector<parsed_scope> scopes;
  blobdepot::access::parsed_config got;
  parsed(std::string t, path_rules rules) : text(std::move(t)) {
    const auto room = blobdepot::access::config_capacity(text.data(), text.size());
    folders.resize(room.folders);
    scopes.resize(room.scopes);
    got = parse_config(text.data(), text.size(), rules, folders.data(), scopes.data());
  }
  std::string of(text_span s) const { return text.substr(s.at, s.length); }
  // The folders of one scope, read-only ones marked "ro:".
  std::vector<std::string> folders_of(std::size_t scope) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < got.folders; ++i)
      if (folders[i].scope == scope)
        out.push_back((folders[i].use == folder_use::read_only ? "ro:" : "") + of(folders[i].text));
    return out;
  }
};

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
    // Read-only folders: beside FileAccess, a folder in both is read-write.
    {"FileAccess = None\nFileReadAccess = Restrict /shared\n", posix, none, true, {"ro:/shared"}, 0},
    {"FileReadAccess = Restrict /r;/w\nFileAccess = Restrict /w/\n", posix, restrict, true, {"ro:/r", "/w"}, 0},
    {"FileAccess = Restrict /a;/a\n", posix, restrict, true, {"/a"}, 0},
    {"FileAccess = Restrict C:\\Data\nFileReadAccess = Restrict c:/data/\n", windows, restrict, true, {"C:\\Data"}, 0},
    {"FileReadAccess = None\nFileAccess = Full\n", posix, full, true, {}, 0},
    {"FileReadAccess = Full\n", posix, none, false, {}, 1},
    {"FileReadAccess = Restrict /a\nFileReadAccess = Restrict /b\n", posix, none, false, {}, 2},
    // Folders may not nest: a root beneath another would be reached twice.
    {"FileAccess = Restrict /srv;/srv/inner\n", posix, none, false, {}, 1},
    {"FileAccess = Restrict /srv/a\nFileReadAccess = Restrict /srv\n", posix, none, false, {}, 2},
    {"FileAccess = Restrict /\nFileReadAccess = Restrict /x\n", posix, none, false, {}, 2},
    {"FileAccess = Restrict C:\\a;c:/A/b\n", windows, none, false, {}, 1},
    {"FileAccess = Restrict /srv/a;/srv/ab\n", posix, restrict, true, {"/srv/a", "/srv/ab"}, 0},
};

TEST(AccessConfig, LinesAsTheAdministratorWritesThem) {
  for (const config_case& c : cases) {
    const parsed p(c.text, c.rules);
    const auto& got = p.got;
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    EXPECT_EQ(got.parsed, c.parsed);
    EXPECT_EQ(got.mode, c.mode);
    if (!c.parsed) {
      EXPECT_NE(got.reason, nullptr);
      EXPECT_EQ(got.line, c.line);
      continue;
    }
    EXPECT_EQ(p.folders_of(0), c.folders);
    EXPECT_EQ(got.scopes, 1u);
  }
}

// Sections for one database each, in the syntax of plugins.conf: the top
// level for every other database, the brace on the line or the next.
TEST(AccessConfig, DatabaseSections) {
  const parsed p(
      "FileAccess = None\n"
      "Database = /srv/db/a.fdb {\n"
      "    FileAccess = Restrict /srv/a   # its own\n"
      "    FileReadAccess = Restrict /srv/shared\n"
      "}\n"
      "Database = /srv/db/b.fdb\n"
      "{\n"
      "    FileAccess = Restrict /srv/b;/srv/a\n"
      "}\n"
      "FileReadAccess = Restrict /srv/shared\n",
      posix);
  ASSERT_TRUE(p.got.parsed) << p.got.reason << " line " << p.got.line;
  EXPECT_EQ(p.got.mode, none);
  ASSERT_EQ(p.got.scopes, 3u);
  EXPECT_EQ(p.of(p.scopes[1].database), "/srv/db/a.fdb");
  EXPECT_EQ(p.scopes[1].mode, restrict);
  EXPECT_EQ(p.of(p.scopes[2].database), "/srv/db/b.fdb");
  EXPECT_EQ(p.folders_of(0), (std::vector<std::string>{"ro:/srv/shared"}));
  EXPECT_EQ(p.folders_of(1), (std::vector<std::string>{"/srv/a", "ro:/srv/shared"}));
  EXPECT_EQ(p.folders_of(2), (std::vector<std::string>{"/srv/b", "/srv/a"}));

  struct refused {
    const char* text;
    unsigned line;
  };
  const refused cases[] = {
      {"Database = /a.fdb {\nFileAccess = Full\n", 2},                 // never closed
      {"Database = /a.fdb\nFileAccess = Full\n}\n", 2},               // no brace
      {"}\n", 1},                                                       // closes nothing
      {"Database = /a.fdb {\nDatabase = /b.fdb {\n}\n}\n", 2},         // inside another
      {"Database = a.fdb {\n}\n", 1},                                  // relative
      {"Database = {\n}\n", 1},
      {"Database = /a.fdb {\n}\nDatabase = /a.fdb {\n}\n", 3},         // twice
      {"Database = /a.fdb {\nFileAccess = Full\nFileAccess = None\n}\n", 3},
      {"Database = /a.fdb {\nFileAccess = Restrict /x;/x/y\n}\n", 2},  // nested roots
      {"Database = /a.fdb {\nPluginAccess = Full\n}\n", 2},
      {"FileAccess = Full\nDatabase = /a.fdb {\n}\nFileAccess = None\n", 4},  // the top level's twice
  };
  for (const refused& r : cases) {
    const parsed q(r.text, posix);
    EXPECT_FALSE(q.got.parsed) << r.text;
    EXPECT_EQ(q.got.line, r.line) << r.text;
    EXPECT_EQ(q.got.mode, none) << r.text;
  }
  // A section sets nothing of its own: None for its database.
  const parsed empty("FileAccess = Full\nDatabase = /a.fdb {\n}\n", posix);
  ASSERT_TRUE(empty.got.parsed);
  EXPECT_EQ(empty.scopes[1].mode, none);
}

// A NUL byte may hide the rest of a line from a reader of the file.
TEST(AccessConfig, NulByteFailsClosed) {
  const parsed p(std::string("FileAccess = Full\0# x\n", 22), posix);
  EXPECT_FALSE(p.got.parsed);
  EXPECT_EQ(p.got.mode, none);
}

// The caller's arrays are sized by config_capacity: many folders and
// sections never write past them.
TEST(AccessConfig, CapacityCoversEveryFolderAndSection) {
  std::string text = "FileAccess = Restrict ";
  for (int i = 0; i < 100; ++i) text += "/f" + std::to_string(i) + ";";
  text += "\n";
  for (int i = 0; i < 20; ++i) text += "Database = /d" + std::to_string(i) + ".fdb {\nFileReadAccess = Restrict /r;/s\n}\n";
  const auto room = blobdepot::access::config_capacity(text.data(), text.size());
  std::vector<parsed_folder> folders(room.folders + 1, parsed_folder{text_span{999, 999}});
  std::vector<parsed_scope> scopes(room.scopes + 1, parsed_scope{text_span{999, 999}});
  const auto got = parse_config(text.data(), text.size(), posix, folders.data(), scopes.data());
  ASSERT_TRUE(got.parsed);
  EXPECT_EQ(got.folders, 140u);
  EXPECT_EQ(got.scopes, 21u);
  EXPECT_EQ(folders[room.folders].text.at, 999u);
  EXPECT_EQ(scopes[room.scopes].database.at, 999u);
}

}  // namespace
