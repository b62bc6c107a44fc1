// The access policy in force: blobdepot.conf read into roots held open,
// and which root a path lies beneath. A policy is built whole and never
// changed; a newer one is swapped in, and a call keeps the one it started
// with until it lets go (reference counted).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "files/access_config.h"
#include "files/files.h"
#include "platform/platform.h"

namespace blobdepot::access {

using platform::path_char;

enum class root_state : unsigned char {
  in_force,
  missing,     // the folder cannot be opened: skipped
  not_parsed,  // the file did not parse: nothing is in force
};

// One row of what the policy says, for the `file_access` procedure.
struct access_row {
  const char* setting;       // "None", "Full", "Restrict"
  const char* folder;        // the folder as written (UTF-8), or null
  std::size_t folder_length;
  root_state state;
  const char* reason;        // static text, or null
  unsigned line;             // of the file, for a reason about a line; else 0
  int error;                 // the system's answer for a missing folder; else 0
};

class policy;

// What a caller means to do at a path: a folder may allow the one and not
// the other.
enum class intent : unsigned char { read, write };

// Where a path argument lies under a policy, and how each of its names is
// reached: the path, then its second spelling (Windows; `path` null where
// there is none, or where it lies where the first may not go).
struct placed {
  platform::spot names[2];
  // The caller's text of each name (the spot's path is the part beneath a
  // root).
  const path_char* given[2] = {nullptr, nullptr};

  const platform::spot& first() const noexcept { return names[0]; }
  // `attempt(spot)` on the path, then on the second name where the path
  // named nothing, so that a file that refused is never stood in for by
  // another one; `used` is the index of the name that answered.
  template <typename Attempt>
  int either(Attempt attempt, std::size_t* used = nullptr) const {
    if (used != nullptr) *used = 0;
    const int error = attempt(names[0]);
    if (error == 0 || names[1].path == nullptr || !platform::names_nothing(error)) return error;
    if (used != nullptr) *used = 1;
    return attempt(names[1]);
  }
};

class policy {
 public:
  access_mode mode() const noexcept { return mode_; }
  // False when no file was there: Full, exactly as without confinement.
  bool from_file() const noexcept { return from_file_; }

  // Where `path` lies for `what`: 0 and its spot, or EPERM (outside every
  // folder, or under None), before anything is opened or made.
  int place(const path_char* path, intent what, platform::spot& out) const noexcept;
  // Both names of a path argument.
  int place(const path_char* path, const path_char* second, intent what, placed& out) const noexcept;

  std::size_t row_count() const noexcept;
  access_row row(std::size_t i) const noexcept;

  // Built by policy_source only.
  struct root_entry;

 private:
  friend class policy_source;
  friend class policy_ref;
  policy() noexcept = default;
  ~policy();
  static void destroy(policy* p) noexcept;

  std::atomic<long> refs_{1};
  access_mode mode_ = access_mode::full;
  bool from_file_ = false;
  bool parsed_ = true;
  const char* reason_ = nullptr;
  unsigned line_ = 0;
  // What the file was when it was read: a change of any of these reads it
  // again. `present` false: there was none (or `read_error` kept it from
  // being looked at).
  bool present_ = false;
  int read_error_ = 0;
  platform::file_identity identity_{};
  char* text_ = nullptr;  // the file's bytes, where the rows' folders point
  root_entry* roots_ = nullptr;
  std::size_t root_count_ = 0;
};

struct policy::root_entry {
  text_span written;          // in the file's text
  path_char* name;            // as written, in the system's units, no closing separator
  std::size_t name_length;
  path_char* real;            // the real path, or null
  std::size_t real_length;
  platform::folder* folder;   // null where missing
  int error;
};

// One call's hold on a policy.
class policy_ref {
 public:
  policy_ref() noexcept = default;
  policy_ref(const policy_ref&) = delete;
  policy_ref& operator=(const policy_ref&) = delete;
  ~policy_ref() { reset(nullptr); }
  const policy* operator->() const noexcept { return p_; }
  const policy* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Takes over one reference.
  void reset(policy* p) noexcept;
  policy* release() noexcept {
    policy* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  policy* p_ = nullptr;
};

// A configuration file and the policy built from it: read at the first
// call, looked at again (identity, size, time) at most once a second.
// Constant-initialized and trivially destroyed, so that a module can keep
// one without static constructors or exit handlers (the Windows legacy
// module has no runtime for them); close() lets the policy go.
class policy_source {
 public:
  using clock = std::int64_t (*)() noexcept;  // milliseconds, steady
  // `config_path` is borrowed, zero-terminated; null: set_path() later.
  // A null clock is the system's steady clock.
  constexpr explicit policy_source(const path_char* config_path = nullptr, clock now = nullptr) noexcept
      : path_(config_path), clock_(now) {}
  policy_source(const policy_source&) = delete;
  policy_source& operator=(const policy_source&) = delete;

  // The policy for one call; an error number (ENOMEM, EMFILE, ...) when
  // none could be built, and then the call must fail.
  int current(policy_ref& out) noexcept;
  // Before the first call only.
  void set_path(const path_char* config_path) noexcept { path_ = config_path; }
  // Lets the policy in force go (its last user closes its folders).
  void close() noexcept;

 private:
  int build(policy*& out) noexcept;
  policy* acquire() noexcept;
  void install(policy* p) noexcept;
  void lock() noexcept;
  void unlock() noexcept;
  std::int64_t now() const noexcept;

  const path_char* path_;
  clock clock_;
  std::atomic<bool> locked_{false};  // over `current_` only, a few instructions long
  policy* current_ = nullptr;
  std::atomic<bool> checking_{false};
  std::atomic<std::int64_t> next_check_{0};
};

// The module's own policy: blobdepot.conf in the folder the module was
// loaded from.
int module_policy(policy_ref& out) noexcept;

// Where the path and its second name lie under the module's policy, which
// `policy` keeps while `at` is used: EPERM where the path lies outside the
// folders (or under None), before anything is opened or made.
int place_path(const path_char* path, const path_char* second, intent what, policy_ref& policy,
               placed& at) noexcept;
inline int place_path(const path_names& path, intent what, policy_ref& policy, placed& at) noexcept {
  return place_path(path.path, path.second, what, policy, at);
}

// Whether an EPERM of an operation may be the policy's refusal: false
// where the module's policy is Full (no file), and then EPERM is the
// system's own.
bool confined() noexcept;

// The largest file read; a longer one does not parse.
inline constexpr std::size_t max_config_bytes = 64 * 1024;

}  // namespace blobdepot::access
