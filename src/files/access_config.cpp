/*
 * Parses the configuration text in one pass over its lines, without opening any file. parse_config
 * skips an optional byte-order mark, refuses any NUL byte, then reads each line as a brace, a
 * Database line or a FileAccess or FileReadAccess setting. Each setting's value goes through
 * parse_value, which appends Restrict folders to the caller's array tagged with the open scope.
 * settle then merges repeats within that scope and refuses one folder beneath another. Any refusal
 * returns at once with mode None, a reason and a line.
 */
#include "files/access_config.h"

#include "platform/platform.h"

namespace blobdepot::access {
namespace {

// '\n' is absent because parse_config splits lines on it before any trimming, so a '\r' left
// before it is trimmed as a blank.
bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

using platform::ascii_lower;

// A half-open piece [begin, end) of the whole text; offsets stay relative to `text`, so a trimmed
// piece becomes a text_span without copying.
struct cursor {
  const char* text;
  std::size_t begin;
  std::size_t end;

  void trim() noexcept {
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
  }
  bool empty() const noexcept { return begin == end; }
  // Case-insensitive, the whole piece.
  bool is(const char* word) const noexcept {
    std::size_t i = begin;
    // Fails on the first mismatch or when the piece runs out before the word; the final test
    // refuses a longer piece, so "Fuller" is not "Full".
    for (; *word != 0; ++word, ++i)
      if (i == end || ascii_lower(text[i]) != ascii_lower(*word)) return false;
    return i == end;
  }
};

bool is_separator(char c, path_rules rules) noexcept {
  return c == '/' || (rules == path_rules::windows && c == '\\');
}

bool is_absolute(const cursor& f, path_rules rules) noexcept {
  const char* t = f.text + f.begin;
  const std::size_t n = f.end - f.begin;
  if (rules == path_rules::posix) return n > 0 && t[0] == '/';
  // C:\ or C:/ only: a drive-relative C:x, a rooted \x and the \\ forms name
  // no fixed folder, or a device.
  const char d = ascii_lower(t[0]);
  return n >= 3 && d >= 'a' && d <= 'z' && t[1] == ':' && is_separator(t[2], rules);
}

// A "." or ".." level would let the configured spelling and the folder
// opened part ways.
bool has_dot_level(const cursor& f, path_rules rules) noexcept {
  // Levels are the runs between separator runs, so "/a//./b" yields "a", "." and "b", and the "."
  // refuses it.
  std::size_t i = f.begin;
  while (i < f.end) {
    while (i < f.end && is_separator(f.text[i], rules)) ++i;
    std::size_t j = i;
    while (j < f.end && !is_separator(f.text[j], rules)) ++j;
    const std::size_t n = j - i;
    if (platform::dot_level(f.text + i, n) != 0) return true;
    i = j;
  }
  return false;
}

// Only the failure fields are set: folders and scopes stay 0 whatever parse_value already wrote to
// the caller's arrays.
parsed_config refuse(const char* reason, unsigned line) noexcept {
  parsed_config c;
  c.mode = access_mode::none;
  c.parsed = false;
  c.reason = reason;
  c.line = line;
  return c;
}

// The units of a folder's text without its closing separators.
std::size_t folder_length(const char* text, text_span f, path_rules rules) noexcept {
  // "/a/b//" gives 4; "/" gives 0.
  std::size_t n = f.length;
  while (n > 0 && is_separator(text[f.at + n - 1], rules)) --n;
  return n;
}

// Under windows rules '/' and '\\' match each other and letters match in ASCII case, so "C:\\Data"
// and "c:/data" are the same folder.
bool same_unit(char a, char b, path_rules rules) noexcept {
  if (rules == path_rules::windows) {
    if (is_separator(a, rules) && is_separator(b, rules)) return true;
    return ascii_lower(a) == ascii_lower(b);
  }
  return a == b;
}

// How two folders of one scope stand: the same folder, one beneath the
// other, or apart; by their text, as the roots are opened by it.
enum class relation { apart, same, nested };

relation relate(const char* text, text_span a, text_span b, path_rules rules) noexcept {
  std::size_t n = folder_length(text, a, rules);
  std::size_t m = folder_length(text, b, rules);
  const bool a_shorter = n <= m;
  const std::size_t k = a_shorter ? n : m;
  for (std::size_t i = 0; i < k; ++i)
    if (!same_unit(text[a.at + i], text[b.at + i], rules)) return relation::apart;
  if (n == m) return relation::same;
  // "/" (nothing left) holds every folder; else the longer continues with a
  // separator.
  const text_span& longer = a_shorter ? b : a;
  // With a "/a" and b "/ab", k is 2 and b continues with 'b', so they are apart; with b "/a/b" it
  // is nested. "C:\\" shortens to "C:" and still holds "C:\\x".
  return k == 0 || is_separator(text[longer.at + k], rules) ? relation::nested : relation::apart;
}

// A FileAccess or FileReadAccess value: its mode, and its folders appended
// to `out` for `scope`.
const char* parse_value(const char* text, cursor value, bool read_only, path_rules rules, std::size_t scope,
                        access_mode& mode, parsed_folder* out, std::size_t& count) noexcept {
  value.trim();
  std::size_t word_end = value.begin;
  while (word_end < value.end && !is_blank(text[word_end])) ++word_end;
  const cursor word{text, value.begin, word_end};
  cursor rest{text, word_end, value.end};
  rest.trim();
  // FileReadAccess accepts None but not Full; its mode is handed back, yet parse_config keeps a
  // mode only from FileAccess.
  if (word.is("None") || (!read_only && word.is("Full"))) {
    if (!rest.empty()) return "None and Full take no folder";
    mode = word.is("Full") ? access_mode::full : access_mode::none;
    return nullptr;
  }
  if (!word.is("Restrict"))
    return read_only ? "FileReadAccess must be None or Restrict" : "FileAccess must be None, Full or Restrict";
  mode = access_mode::restrict;
  const std::size_t first = count;
  std::size_t i = rest.begin;
  // The loop runs once past the last ';' to read the piece after it; "Restrict" alone makes one
  // empty pass and ends in "Restrict names no folder".
  while (i <= rest.end) {
    std::size_t j = i;
    while (j < rest.end && text[j] != ';') ++j;
    cursor folder{text, i, j};
    folder.trim();
    i = j + 1;
    if (folder.empty()) continue;  // "a;;b" or a closing ';'
    if (!is_absolute(folder, rules)) return "a folder of Restrict is not absolute";
    if (has_dot_level(folder, rules)) return "a folder of Restrict has a . or .. level";
    // The span is the trimmed text; the scope tag lets settle and the policy builder group folders
    // later.
    out[count++] = parsed_folder{text_span{folder.begin, folder.end - folder.begin},
                                 read_only ? folder_use::read_only : folder_use::read_write, scope};
  }
  if (count == first) return "Restrict names no folder";
  return nullptr;
}

// The folders of one scope, once each: a folder in both settings is
// read-write; one named twice in a setting counts once; one beneath
// another is refused.
const char* settle(const char* text, path_rules rules, std::size_t scope, parsed_folder* folders,
                   std::size_t& count) noexcept {
  std::size_t kept = 0;
  // Compacts in place: kept never passes i, so a write to folders[kept] only overwrites an entry
  // already copied or merged. Folders of other scopes pass through unchanged.
  for (std::size_t i = 0; i < count; ++i) {
    parsed_folder f = folders[i];
    bool merged = false;
    if (f.scope == scope) {
      for (std::size_t j = 0; j < kept; ++j) {
        parsed_folder& g = folders[j];
        if (g.scope != scope) continue;
        // Run after every setting, so a new folder meets only those kept before it, and a nesting
        // is refused on the line that brings it in.
        const relation r = relate(text, g.text, f.text, rules);
        if (r == relation::nested) return "one folder lies beneath another";
        if (r == relation::same) {
          // A read-write repeat upgrades the kept entry; a read-only repeat never downgrades it.
          if (f.use == folder_use::read_write) g.use = folder_use::read_write;
          merged = true;
          break;
        }
      }
    }
    if (!merged) folders[kept++] = f;
  }
  count = kept;
  return nullptr;
}

}  // namespace

config_room config_capacity(const char* text, std::size_t size) noexcept {
  // Each ';' or line end may start one more folder, each line end one more scope: "/a;/b\n" gives
  // room for 3 folders and 2 scopes.
  config_room room{1, 1};
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == ';' || text[i] == '\n') ++room.folders;
    if (text[i] == '\n') ++room.scopes;
  }
  return room;
}

const char* mode_name(access_mode mode) noexcept {
  switch (mode) {
    case access_mode::full:
      return "Full";
    case access_mode::restrict:
      return "Restrict";
    case access_mode::none:
      break;
  }
  return "None";
}

parsed_config parse_config(const char* text, std::size_t size, path_rules rules, parsed_folder* out_folders,
                           parsed_scope* out_scopes) noexcept {
  std::size_t at = 0;
  // A byte-order mark, as Windows editors write one.
  if (size >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    at = 3;
  for (std::size_t i = at; i < size; ++i)
    if (text[i] == '\0') return refuse("the file holds a NUL byte", 0);

  parsed_config result;
  result.parsed = true;
  result.scopes = 1;
  // Scope 0 always exists; its mode stays None until a top-level FileAccess sets it.
  out_scopes[0] = parsed_scope{};
  // What the top level and the open section have set: FileAccess,
  // FileReadAccess.
  bool top_set[2] = {false, false};
  bool section_set[2] = {false, false};
  std::size_t scope = 0;        // the section open, or 0
  bool awaiting_brace = false;  // a Database line without its '{'
  unsigned line = 0;
  while (at < size) {
    ++line;
    std::size_t eol = at;
    while (eol < size && text[eol] != '\n') ++eol;
    cursor l{text, at, eol};
    // The last line may lack a line end; it then runs to `size`.
    at = eol < size ? eol + 1 : size;
    // '#' cuts the line even inside a value, so no folder can hold '#'.
    for (std::size_t i = l.begin; i < l.end; ++i)
      if (text[i] == '#') {
        l.end = i;
        break;
      }
    l.trim();
    if (l.empty()) continue;

    if (awaiting_brace) {
      // Blank and comment-only lines are skipped before this test, so they may stand between a
      // Database line and its "{".
      if (!l.is("{")) return refuse("a Database line is not followed by {", line);
      awaiting_brace = false;
      continue;
    }
    if (l.is("}")) {
      if (scope == 0) return refuse("a } closes no section", line);
      scope = 0;
      continue;
    }

    // The first '=' splits the line; the value may hold further '=' signs.
    std::size_t eq = l.begin;
    while (eq < l.end && text[eq] != '=') ++eq;
    cursor name{text, l.begin, eq};
    name.trim();
    if (eq == l.end || name.empty()) return refuse("a line that is not Name = Value", line);
    cursor value{text, eq + 1, l.end};
    value.trim();

    if (name.is("Database")) {
      if (scope != 0) return refuse("a section inside a section", line);
      // "Database = /db {" opens the section on its own line; without the brace the next line must
      // be exactly "{".
      if (!value.empty() && text[value.end - 1] == '{') {
        --value.end;
        value.trim();
      } else {
        awaiting_brace = true;
      }
      if (value.empty()) return refuse("Database names no file", line);
      if (!is_absolute(value, rules)) return refuse("the Database file is not absolute", line);
      const text_span written{value.begin, value.end - value.begin};
      // Starts at 1 because scope 0 has no database; a repeat differing only in closing
      // separators, or in case under windows rules, still counts as the same.
      for (std::size_t i = 1; i < result.scopes; ++i)
        if (relate(text, out_scopes[i].database, written, rules) == relation::same)
          return refuse("a Database is named twice", line);
      // A section's index in out_scopes is its scope number, the tag parse_value gives its
      // folders.
      scope = result.scopes++;
      out_scopes[scope] = parsed_scope{written, access_mode::none, line};
      section_set[0] = section_set[1] = false;
      continue;
    }
    const bool read_only = name.is("FileReadAccess");
    if (!read_only && !name.is("FileAccess")) return refuse("an unknown setting", line);
    // The top level's settings count before and after the sections.
    bool& set = (scope == 0 ? top_set : section_set)[read_only ? 1 : 0];
    if (set) return refuse(read_only ? "FileReadAccess is set twice" : "FileAccess is set twice", line);
    set = true;
    access_mode mode = access_mode::none;
    if (const char* why =
            parse_value(text, value, read_only, rules, scope, mode, out_folders, result.folders))
      return refuse(why, line);
    if (!read_only) out_scopes[scope].mode = mode;
    if (const char* why = settle(text, rules, scope, out_folders, result.folders)) return refuse(why, line);
  }
  if (awaiting_brace || scope != 0) return refuse("a section is not closed", line);
  // The file still parses with mode None; only the reason records the missing setting.
  if (!top_set[0]) result.reason = "the file sets no FileAccess";
  result.mode = out_scopes[0].mode;
  return result;
}

}  // namespace blobdepot::access
