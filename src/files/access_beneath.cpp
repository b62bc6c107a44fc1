#include "files/access_beneath.h"

#include <cerrno>

namespace blobdepot::access {
namespace {

using platform::is_separator;

bool is_dots(const path_char* s, std::size_t n, std::size_t dots) noexcept {
  if (n != dots) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] != path_char('.')) return false;
  return true;
}

// A level that is "." or "..": nothing to make, passed on both ways.
constexpr int dot_level = -1;

// Makes the level ending at `end` (its parent opened beneath the root).
// ENOENT: a level above it is missing.
int make_level(platform::folder* root, path_char* rest, std::size_t end) noexcept {
  std::size_t start = end;
  while (start > 0 && !is_separator(rest[start - 1])) --start;
  if (is_dots(rest + start, end - start, 1) || is_dots(rest + start, end - start, 2)) return dot_level;
  const path_char kept = rest[end];
  rest[end] = 0;
  platform::unique_folder parent;
  std::size_t leaf = 0;
  int error = platform::parent_open_beneath(root, rest, parent.out(), leaf);
  if (error == 0) error = platform::make_directory_in(parent.get(), rest + leaf);
  rest[end] = kept;
  return error;
}

}  // namespace

bool climbs_out(const path_char* rest, std::size_t length) noexcept {
  long depth = 0;
  std::size_t i = 0;
  while (i < length) {
    while (i < length && is_separator(rest[i])) ++i;
    std::size_t j = i;
    while (j < length && !is_separator(rest[j])) ++j;
    if (is_dots(rest + i, j - i, 2)) {
      if (--depth < 0) return true;
    } else if (j > i && !is_dots(rest + i, j - i, 1)) {
      ++depth;
    }
    i = j;
  }
  return false;
}

// Up from the deepest level until one is made or stands, then down again,
// as make_dirs climbs by name.
int make_chain_beneath(platform::folder* root, path_char* rest, std::size_t length) noexcept {
  if (climbs_out(rest, length)) return EPERM;
  if (const int error = platform::refused_by_text(root, rest, length)) return error;
  while (length > 0 && is_separator(rest[length - 1])) --length;
  if (length == 0) return 0;  // the root itself
  std::size_t level = length;
  for (;;) {
    const int error = make_level(root, rest, level);
    if (error == 0 || error == EEXIST) break;
    if (error != ENOENT && error != dot_level) return error;
    // The next level up.
    std::size_t up = level;
    while (up > 0 && !is_separator(rest[up - 1])) --up;
    while (up > 0 && is_separator(rest[up - 1])) --up;
    if (up == 0) {
      if (error != dot_level) return error;
      level = 0;  // the root itself stands
      break;
    }
    level = up;
  }
  while (level < length) {
    std::size_t down = level;
    while (down < length && is_separator(rest[down])) ++down;
    while (down < length && !is_separator(rest[down])) ++down;
    level = down;
    const int error = make_level(root, rest, level);
    if (error != 0 && error != EEXIST && error != dot_level) return error;
  }
  return 0;
}

int remove_beneath(platform::folder* root, const path_char* rest) noexcept {
  platform::unique_folder parent;
  std::size_t leaf = 0;
  if (int error = platform::parent_open_beneath(root, rest, parent.out(), leaf)) return error;
  return platform::remove_file_in(parent.get(), rest + leaf);
}

}  // namespace blobdepot::access
