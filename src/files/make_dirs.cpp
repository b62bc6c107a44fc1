#include <cerrno>

#include "files/files.h"

namespace blobdepot {
namespace {

using platform::path_char;

constexpr std::size_t none = static_cast<std::size_t>(-1);

// The level above the first `length` units: the last '/' and, only when
// there is none, the last separator of the other kind. Once a level was
// found at a '\', no '/' precedes it, and the nearest separator will do:
// that keeps a long chain of '\' levels linear.
std::size_t parent_of(const path_char* path, std::size_t length, bool& slashes) noexcept {
  std::size_t backslash = none;
  for (std::size_t i = length; i-- > 0;) {
    if (path[i] == path_char('/')) return i;
    if (platform::is_separator(path[i])) {
      if (!slashes) return i;
      if (backslash == none) backslash = i;
    }
  }
  slashes = false;
  return backslash;
}

// The level below `level` on the way back down. A '/' level was reached
// from the next '/' (or the whole path); a '\' level, having no '/' before
// it, from the next separator of either kind.
std::size_t child_of(const path_char* path, std::size_t level, std::size_t length) noexcept {
  const bool slash = path[level] == path_char('/');
  for (std::size_t i = level + 1; i < length; ++i) {
    if (slash ? path[i] == path_char('/') : platform::is_separator(path[i])) return i;
  }
  return length;
}

// Runs `step` on the first `level` units as a zero-terminated text.
template <typename Step>
bool at_level(path_char* path, std::size_t level, Step step) noexcept {
  const path_char kept = path[level];
  path[level] = 0;
  const bool ok = step(static_cast<const path_char*>(path));
  path[level] = kept;
  return ok;
}

}  // namespace

// Climbs without recursion, so that a path of thousands of levels cannot
// exhaust a server thread's stack. Each level is tried as the recursive
// form would: once on the way up, and once more on the way down when the
// level above it now stands.
bool make_dirs(path_char* path, std::size_t length) noexcept {
  std::size_t level = length;
  bool slashes = true;  // a '/' may still stand before `level`
  bool made;
  for (;;) {
    int error = 0;
    made = at_level(path, level, [&](const path_char* p) {
      if (platform::make_directory(p)) return true;
      error = errno;
      return false;
    });
    if (made) break;
    if (error == ENOENT) {
      const std::size_t parent = parent_of(path, level, slashes);
      if (parent == none) break;
      level = parent;
      continue;
    }
    if (error == EEXIST) {
      made = at_level(path, level, [](const path_char* p) {
        platform::file_status status;
        return platform::query_status(p, status) && status.is_dir;
      });
    }
    break;
  }
  while (made && level != length) {
    level = child_of(path, level, length);
    made = at_level(path, level, [](const path_char* p) { return platform::make_directory(p); });
  }
  return made;
}

}  // namespace blobdepot
