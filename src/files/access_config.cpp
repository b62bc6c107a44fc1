#include "files/access_config.h"

#include "platform/platform.h"

namespace blobdepot::access {
namespace {

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

using platform::ascii_lower;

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
  std::size_t i = f.begin;
  while (i < f.end) {
    while (i < f.end && is_separator(f.text[i], rules)) ++i;
    std::size_t j = i;
    while (j < f.end && !is_separator(f.text[j], rules)) ++j;
    const std::size_t n = j - i;
    if ((n == 1 && f.text[i] == '.') || (n == 2 && f.text[i] == '.' && f.text[i + 1] == '.')) return true;
    i = j;
  }
  return false;
}

parsed_config refuse(const char* reason, unsigned line) noexcept {
  parsed_config c;
  c.mode = access_mode::none;
  c.parsed = false;
  c.reason = reason;
  c.line = line;
  return c;
}

}  // namespace

std::size_t folder_capacity(const char* text, std::size_t size) noexcept {
  std::size_t n = 1;
  for (std::size_t i = 0; i < size; ++i)
    if (text[i] == ';') ++n;
  return n;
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

parsed_config parse_config(const char* text, std::size_t size, path_rules rules,
                           text_span* out_folders) noexcept {
  std::size_t at = 0;
  // A byte-order mark, as Windows editors write one.
  if (size >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    at = 3;
  for (std::size_t i = at; i < size; ++i)
    if (text[i] == '\0') return refuse("the file holds a NUL byte", 0);

  parsed_config result;
  result.parsed = true;
  result.reason = "the file sets no FileAccess";
  bool seen = false;
  unsigned line = 0;
  while (at < size) {
    ++line;
    std::size_t eol = at;
    while (eol < size && text[eol] != '\n') ++eol;
    cursor l{text, at, eol};
    at = eol < size ? eol + 1 : size;
    for (std::size_t i = l.begin; i < l.end; ++i)
      if (text[i] == '#') {
        l.end = i;
        break;
      }
    l.trim();
    if (l.empty()) continue;

    std::size_t eq = l.begin;
    while (eq < l.end && text[eq] != '=') ++eq;
    cursor name{text, l.begin, eq};
    name.trim();
    if (eq == l.end || name.empty()) return refuse("a line that is not Name = Value", line);
    if (!name.is("FileAccess")) return refuse("an unknown setting", line);
    if (seen) return refuse("FileAccess is set twice", line);
    seen = true;

    cursor value{text, eq + 1, l.end};
    value.trim();
    std::size_t word_end = value.begin;
    while (word_end < value.end && !is_blank(text[word_end])) ++word_end;
    const cursor word{text, value.begin, word_end};
    cursor rest{text, word_end, value.end};
    rest.trim();
    if (word.is("None") || word.is("Full")) {
      if (!rest.empty()) return refuse("None and Full take no folder", line);
      result.mode = word.is("Full") ? access_mode::full : access_mode::none;
      result.reason = nullptr;
      continue;
    }
    if (!word.is("Restrict")) return refuse("FileAccess must be None, Full or Restrict", line);

    result.mode = access_mode::restrict;
    result.reason = nullptr;
    result.folders = 0;
    std::size_t i = rest.begin;
    while (i <= rest.end) {
      std::size_t j = i;
      while (j < rest.end && text[j] != ';') ++j;
      cursor folder{text, i, j};
      folder.trim();
      i = j + 1;
      if (folder.empty()) continue;  // "a;;b" or a closing ';'
      if (!is_absolute(folder, rules)) return refuse("a folder of Restrict is not absolute", line);
      if (has_dot_level(folder, rules)) return refuse("a folder of Restrict has a . or .. level", line);
      out_folders[result.folders++] = text_span{folder.begin, folder.end - folder.begin};
    }
    if (result.folders == 0) return refuse("Restrict names no folder", line);
  }
  if (!seen) result.mode = access_mode::none;
  return result;
}

}  // namespace blobdepot::access
