// The access policy in force: blobdepot.conf read into roots held open,
// and which root a path lies beneath for the database that calls. A policy
// is built whole and never changed; a newer one is swapped in, and a call
// keeps the one it started with until it lets go (reference counted).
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
  missing,       // the folder cannot be opened: skipped
  through_link,  // a level of its name is a symbolic link: refused
  not_parsed,    // the file did not parse: nothing is in force
};

// One row of what the policy says for the calling database, for the
// `file_access` procedure.
struct access_row {
  const char* section;        // the Database of the section that applies, as written, or null: the top level
  std::size_t section_length;
  const char* setting;        // "None", "Full", "Restrict"
  const char* folder;         // the folder as written (UTF-8), or null
  std::size_t folder_length;
  const char* access;         // "read-write", "read-only", or null (None)
  root_state state;
  const char* reason;         // static text, or null
  unsigned line;              // of the file, for a reason about a line; else 0
  int error;                  // the system's answer for a folder or the file; else 0
};

// The database a call comes from, for the sections of blobdepot.conf, for
// the length of one call on this thread: its file name as the engine gives
// it (the UDR frame). Without one (the legacy frame), the top level applies.
class calling_database {
 public:
  explicit calling_database(const char* file_name) noexcept;
  calling_database(const calling_database&) = delete;
  calling_database& operator=(const calling_database&) = delete;
  ~calling_database();

  // Its file's identity, looked up at the first need of the call.
  bool identity(platform::file_identity& out) noexcept;

 private:
  const char* name_;
  void* previous_;
  bool looked_ = false;
  bool found_ = false;
  platform::file_identity identity_{};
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
  // The top level's FileAccess.
  access_mode mode() const noexcept { return mode_; }
  // False when no file was there (and none had been read): the default of
  // the module, Full for the legacy one, as without confinement.
  bool from_file() const noexcept { return from_file_; }
  // Full with no folder and no section: an EPERM is then the system's own.
  bool allows_everything() const noexcept {
    return parsed_ && mode_ == access_mode::full && root_count_ == 0 && section_count_ == 0;
  }

  // Where `path` lies for `what`, for the calling database: 0 and its spot,
  // EPERM (outside every folder, or under None) or EROFS (a write beneath a
  // read-only folder), before anything is opened or made.
  int place(const path_char* path, intent what, platform::spot& out) const noexcept;
  // Both names of a path argument.
  int place(const path_char* path, const path_char* second, intent what, placed& out) const noexcept;

  // The scope that applies to the calling database (0: the top level; k:
  // the kth section), to be asked once; its rows.
  std::size_t caller_scope() const noexcept;
  std::size_t row_count(std::size_t scope) const noexcept;
  access_row row(std::size_t scope, std::size_t i) const noexcept;

  // Built by policy_source only.
  struct root_entry;

 private:
  friend class policy_source;
  friend class policy_ref;
  policy() noexcept = default;
  ~policy();
  static void destroy(policy* p) noexcept;

  // The top level, or one Database section.
  struct scope_entry {
    text_span database;  // as written; empty at the top level
    access_mode mode = access_mode::none;
    std::size_t first_root = 0;  // the scope's roots, in the order written
    std::size_t root_count = 0;
    path_char* name = nullptr;  // a section's database, in the system's units (heap)
    bool found = false;  // a section's database file was found: its identity
    platform::file_identity identity{};
  };
  const scope_entry& scope_at(std::size_t scope) const noexcept {
    return scope == 0 || scope > section_count_ ? top_ : sections_[scope - 1];
  }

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
  scope_entry top_{};
  scope_entry* sections_ = nullptr;
  std::size_t section_count_ = 0;
};

struct policy::root_entry {
  text_span written;          // in the file's text
  folder_use use;
  std::size_t scope;
  path_char* name;            // as written, in the system's units, no closing separator
  std::size_t name_length;
  path_char* real;            // the real path, or null
  std::size_t real_length;
  platform::folder* folder;   // null where missing or refused
  int error;
  // What the name opened (where `folder` is held) or answered: a root whose
  // name opens something else now makes the policy be built again.
  bool identified;
  platform::file_identity identity;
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
  // A null clock is the system's steady clock. `absent` is what no file
  // means before any file was read (after one was, its going means None).
  constexpr explicit policy_source(const path_char* config_path = nullptr, clock now = nullptr,
                                   access_mode absent = access_mode::full) noexcept
      : path_(config_path), clock_(now), absent_(absent) {}
  policy_source(const policy_source&) = delete;
  policy_source& operator=(const policy_source&) = delete;

  // The policy for one call; an error number (ENOMEM, EMFILE, ...) when
  // none could be built, and then the call must fail.
  int current(policy_ref& out) noexcept;
  // Before the first call only.
  void set_path(const path_char* config_path) noexcept { path_ = config_path; }
  void set_absent(access_mode absent) noexcept { absent_ = absent; }
  // Lets the policy in force go (its last user closes its folders).
  void close() noexcept;

 private:
  // A policy built from the file as it is now; `torn` where the file was
  // caught changing (then the policy in force, if any, stays).
  int build(policy*& out, bool& torn) noexcept;
  // Whether the file or a root is no longer what `p` was built from.
  bool changed(const policy* p) const noexcept;
  policy* acquire() noexcept;
  void install(policy* p) noexcept;
  void lock() noexcept;
  void unlock() noexcept;
  std::int64_t now() const noexcept;

  const path_char* path_;
  clock clock_;
  access_mode absent_;
  std::atomic<bool> was_read_{false};  // a file has been read: its going means None
  std::atomic<bool> locked_{false};  // over `current_` only, a few instructions long
  policy* current_ = nullptr;
  std::atomic<bool> checking_{false};
  std::atomic<std::int64_t> next_check_{0};
};

// The module's own policy: blobdepot.conf in the folder the module was
// loaded from.
int module_policy(policy_ref& out) noexcept;
// What no blobdepot.conf means for this module (Full unless set; the UDR
// module sets None at its registration).
void module_absent_means(access_mode absent) noexcept;
// At the module's unload (Firebird unloads the legacy module at a database's
// last detach): the policy's folders go, and the name of the file; no call
// may follow. A static destructor calls it where the module has a runtime
// (not the Windows legacy DLL, whose entry point only returns TRUE).
void module_release() noexcept;

// Where the path and its second name lie under the module's policy, which
// `policy` keeps while `at` is used: EPERM where the path lies outside the
// folders (or under None), before anything is opened or made.
int place_path(const path_char* path, const path_char* second, intent what, policy_ref& policy,
               placed& at) noexcept;
inline int place_path(const path_names& path, intent what, policy_ref& policy, placed& at) noexcept {
  return place_path(path.path, path.second, what, policy, at);
}

// Whether an EPERM of an operation may be the policy's refusal: false
// where the module's policy allows everything, and then EPERM is the
// system's own.
bool confined() noexcept;

// The largest file read; a longer one does not parse.
inline constexpr std::size_t max_config_bytes = 64 * 1024;

}  // namespace blobdepot::access
