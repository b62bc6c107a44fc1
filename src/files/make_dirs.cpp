#include <cerrno>

#include "files/files.h"

namespace blobdepot {
namespace {

using platform::path_char;
using platform::spot;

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

// A climb of the levels of `at.path`[0, length) (text of the caller's,
// cut for a moment at each level to name it), each level made at the
// spot it names: by name, or beneath the same root.
class chain {
 public:
  chain(const spot& at, path_char* text, std::size_t length) noexcept
      : root_(at.root), text_(text), levels_(text, length) {}

  // Each level is tried as a recursive form would: once on the way up, and
  // once more on the way down when the level above it now stands.
  int make() noexcept {
    const std::size_t length = levels_.length;
    std::size_t level = length;
    // Up: until a level is made, or stands, or fails for a reason other
    // than a missing level above it, or has no level above it.
    for (;;) {
      const int error = make_level(level);
      if (error == 0) {
        top_made_ = level;
        break;
      }
      if (error == EEXIST) {
        if (int refused = standing(level)) return refused;
        break;
      }
      if (error != ENOENT) return error;
      level = levels_.above(level);
      if (level == none) return error;
    }
    // Down: each lower level once more. One that another call made meanwhile
    // is as good as made.
    while (level != length) {
      level = levels_.below(level);
      const int error = make_level(level);
      if (error == 0) {
        if (top_made_ == none) top_made_ = level;
        continue;
      }
      if (error != EEXIST) return error;
      if (int refused = standing(level)) return refused;
    }
    return 0;
  }

  // The highest level this climb made, or none.
  std::size_t top_made() const noexcept { return top_made_; }

  // Removes the levels this climb made, from the bottom up, each only while
  // empty (a level another call filled meanwhile stays).
  void unmake(std::size_t top) noexcept {
    for (std::size_t level = levels_.length; level != none && level >= top; level = levels_.above(level)) {
      if (at_level(level, [](const spot& at) { return platform::remove_folder(at); }) != 0) return;
      if (level == top) return;
    }
  }

 private:
  // Runs `step` on the spot of the first `level` units.
  template <typename Step>
  int at_level(std::size_t level, Step step) noexcept {
    const path_char kept = text_[level];
    text_[level] = 0;
    const int result = step(spot{root_, text_});
    text_[level] = kept;
    return result;
  }

  int make_level(std::size_t level) noexcept {
    return at_level(level, [](const spot& at) { return platform::make_folder(at); });
  }

  // EEXIST from a make: a folder standing there is as good as made.
  int standing(std::size_t level) noexcept {
    return at_level(level, [](const spot& at) {
      platform::file_status status;
      if (int error = platform::query_status(at, status)) return error;
      return status.kind == platform::file_kind::folder ? 0 : ENOTDIR;
    });
  }

  platform::folder* root_;
  path_char* text_;
  levels levels_;
  std::size_t top_made_ = none;
};

int make_chain(const spot& at, path_char* text, std::size_t length, std::size_t* top_made = nullptr) noexcept {
  if (int refused = platform::chain_refused(spot{at.root, text}, length)) return refused;
  chain climb(at, text, length);
  const int error = climb.make();
  if (top_made != nullptr) *top_made = climb.top_made();
  return error;
}

// The folder part of the file at `at`: its text within the caller's, and
// its length; false where there is none.
bool folder_part(const spot& at, const path_names& path, path_char*& text, std::size_t& length) noexcept {
  // The spot's text lies within the caller's (beneath a root, its end).
  text = path.path + (at.path - path.path);
  const std::size_t whole = path.length - static_cast<std::size_t>(text - path.path);
  for (std::size_t i = whole; i-- > 0;) {
    if (platform::is_separator(text[i])) {
      length = i;
      return true;
    }
  }
  return false;
}

}  // namespace

int make_dirs(path_char* path, std::size_t length) noexcept { return make_chain(spot{}, path, length); }

int make_dirs_beneath(platform::folder* root, path_char* path, std::size_t length) noexcept {
  return make_chain(spot{root, path}, path, length);
}

int make_parents(const spot& at, const path_names& path, std::size_t* top_made) noexcept {
  if (top_made != nullptr) *top_made = none;
  path_char* text = nullptr;
  std::size_t length = 0;
  return folder_part(at, path, text, length) ? make_chain(at, text, length, top_made) : 0;
}

void unmake_parents(const spot& at, const path_names& path, std::size_t top_made) noexcept {
  path_char* text = nullptr;
  std::size_t length = 0;
  if (top_made == none || !folder_part(at, path, text, length)) return;
  chain(at, text, length).unmake(top_made);
}

int open_written(const spot& at, platform::open_mode mode, int chain, platform::file*& out) noexcept {
  const int error = platform::file_open(at, mode, out);
  if (error == 0) return 0;
  // Where the chain was refused, so is the file.
  if (chain == EPERM) return EPERM;
  return error == ENOENT && chain != 0 ? chain : error;
}

}  // namespace blobdepot
