#include <cerrno>

#include "files/access_beneath.h"
#include "files/access_policy.h"
#include "files/files.h"

namespace blobdepot {
namespace {

using platform::path_char;

constexpr std::size_t none = static_cast<std::size_t>(-1);

// The levels of a path, from the bottom: the whole path, then each '/'
// from the right, then, where '\' separates, each '\' before the first
// '/' from the right. (A '\' after some '/' never ends a level.) The list
// is walked in place, up by above() and down by below(), so that a path of
// thousands of levels needs neither stack nor heap.
struct levels {
  const path_char* path;
  std::size_t length;
  std::size_t first_slash;  // `length` when there is none

  levels(const path_char* p, std::size_t n) noexcept : path(p), length(n), first_slash(n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] == path_char('/')) {
        first_slash = i;
        break;
      }
    }
  }

  bool ends_level(std::size_t i) const noexcept {
    return i >= first_slash ? path[i] == path_char('/') : platform::is_separator(path[i]);
  }
  // The next level up, or none.
  std::size_t above(std::size_t level) const noexcept {
    for (std::size_t i = level; i-- > 0;) {
      if (ends_level(i)) return i;
    }
    return none;
  }
  // The next level down; `length` after the last.
  std::size_t below(std::size_t level) const noexcept {
    for (std::size_t i = level + 1; i < length; ++i) {
      if (ends_level(i)) return i;
    }
    return length;
  }
};

// Runs `step` on the first `level` units as a zero-terminated text.
template <typename Step>
int at_level(path_char* path, std::size_t level, Step step) noexcept {
  const path_char kept = path[level];
  path[level] = 0;
  const int result = step(static_cast<const path_char*>(path));
  path[level] = kept;
  return result;
}

int make_level(path_char* path, std::size_t level) noexcept {
  return at_level(path, level, [](const path_char* p) { return platform::make_directory(p); });
}

// EEXIST from a make: a folder standing there is as good as made.
int standing(path_char* path, std::size_t level) noexcept {
  return at_level(path, level, [](const path_char* p) {
           platform::file_status status;
           if (int error = platform::query_status(p, status)) return error;
           return status.kind == platform::file_kind::directory ? 0 : ENOTDIR;
         });
}

}  // namespace

// Each level is tried as a recursive form would: once on the way up, and
// once more on the way down when the level above it now stands.
int make_dirs(path_char* path, std::size_t length) noexcept {
  const levels chain(path, length);
  std::size_t level = length;
  // Up: until a level is made, or fails for a reason other than a missing
  // level above it, or has no level above it.
  for (;;) {
    const int error = make_level(path, level);
    if (error == 0) break;
    if (error == EEXIST) {
      if (int refused = standing(path, level)) return refused;
      break;
    }
    if (error != ENOENT) return error;
    level = chain.above(level);
    if (level == none) return error;
  }
  // Down: each lower level once more. One that another call made meanwhile
  // is as good as made.
  while (level != length) {
    level = chain.below(level);
    const int error = make_level(path, level);
    if (error == 0) continue;
    if (error != EEXIST) return error;
    if (int refused = standing(path, level)) return refused;
  }
  return 0;
}

int make_parents(const access::placement& at, const path_names& path) noexcept {
  const bool beneath = at.kind == access::placement::beneath;
  path_char* text = beneath ? path.path + (at.rest - path.path) : path.path;
  const std::size_t length = path.length - static_cast<std::size_t>(text - path.path);
  for (std::size_t i = length; i-- > 0;) {
    if (platform::is_separator(text[i])) {
      return beneath ? access::make_chain_beneath(at.root, text, i) : make_dirs(text, i);
    }
  }
  return 0;
}

int open_placed(const access::placement& at, const path_names& path, platform::open_mode mode, int chain,
                platform::file*& out) noexcept {
  const int error = at.kind == access::placement::beneath ? platform::open_beneath(at.root, at.rest, mode, out)
                                                          : platform::file_open(path.path, mode, out);
  if (error == 0) return 0;
  // Where the chain was refused, so is the file.
  if (chain == EPERM) return EPERM;
  return error == ENOENT && chain != 0 ? chain : error;
}

}  // namespace blobdepot
