#include "files/access_policy.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/owned.h"
#include "platform/utf.h"

namespace blobdepot::access {
namespace {

using platform::is_separator;

#if defined(_WIN32)
constexpr path_rules system_rules = path_rules::windows;
#else
constexpr path_rules system_rules = path_rules::posix;
#endif

// Windows names compare without case (ASCII here; the resolver checks the
// final path of what it opened).
path_char fold(path_char c) noexcept { return platform::backslash_separates ? platform::ascii_lower(c) : c; }

bool is_absolute(const path_char* p) noexcept {
  if (is_separator(p[0])) return true;
  return platform::backslash_separates && p[0] != 0 && p[1] == path_char(':');
}

// `path` under `root` (`length` units, no closing separator) on a
// component boundary: the rest after the separators, or null.
const path_char* under(const path_char* path, const path_char* root, std::size_t length) noexcept {
  if (root == nullptr) return nullptr;
  for (std::size_t i = 0; i < length; ++i)
    if (path[i] == 0 || fold(path[i]) != fold(root[i])) return nullptr;
  const path_char* rest = path + length;
  if (*rest != 0 && !is_separator(*rest)) return nullptr;
  while (is_separator(*rest)) ++rest;
  return rest;
}

// A root's text without its closing separators ("/" becomes empty, which
// every absolute path is under).
std::size_t without_closing_separators(const path_char* text, std::size_t length) noexcept {
  while (length > 0 && is_separator(text[length - 1])) --length;
  return length;
}

// The system's units of a folder as written (UTF-8 in the file).
path_char* system_text(const char* utf8, std::size_t length, std::size_t& out_length) noexcept {
  std::size_t n = length;
  if constexpr (sizeof(path_char) != 1) n = transcode<path_char>(utf8, length, static_cast<path_char*>(nullptr));
  auto* text = static_cast<path_char*>(platform::heap_alloc((n + 1) * sizeof(path_char)));
  if (text == nullptr) return nullptr;
  if constexpr (sizeof(path_char) != 1)
    transcode<path_char>(utf8, length, text);
  else
    std::memcpy(text, utf8, length);
  text[n] = 0;
  out_length = n;
  return text;
}

}  // namespace

// ---- the calling database -------------------------------------------------

namespace {

// The calling database of this thread's call, if one was named.
bool caller_identity(platform::file_identity& out) noexcept {
  auto* caller = static_cast<calling_database*>(platform::thread_value());
  return caller != nullptr && caller->identity(out);
}

bool same_file(const platform::file_identity& a, const platform::file_identity& b) noexcept {
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace

calling_database::calling_database(const char* file_name) noexcept
    : name_(file_name), previous_(platform::thread_value()) {
  // Without room for it the call gets the top level, as a legacy call does.
  platform::set_thread_value(this);
}

calling_database::~calling_database() { platform::set_thread_value(previous_); }

// The file the engine names (its bytes read as a path, as the engine's own
// file functions read them), links followed: aliases and other spellings
// of the same file match.
bool calling_database::identity(platform::file_identity& out) noexcept {
  if (name_ == nullptr) return false;
  if (!looked_) {
    looked_ = true;
    const std::size_t bytes = std::strlen(name_);
    const std::size_t units = platform::narrow_path(name_, bytes, nullptr);
    platform::heap_array<path_char> name(units == 0 ? 1 : units);
    found_ = units != 0 && name && platform::narrow_path(name_, bytes, name.get()) != 0 &&
             platform::query_identity(name.get(), identity_) == 0;
  }
  out = identity_;
  return found_;
}

// ---- policy ----------------------------------------------------------------

policy::~policy() {
  for (std::size_t i = 0; i < root_count_; ++i) {
    platform::folder_close(roots_[i].folder);
    platform::heap_free(roots_[i].name);
    platform::heap_free(roots_[i].real);
  }
  platform::heap_free(roots_);
  for (std::size_t i = 0; i < section_count_; ++i) platform::heap_free(sections_[i].name);
  platform::heap_free(sections_);
  platform::heap_free(text_);
}

void policy::destroy(policy* p) noexcept {
  if (p == nullptr) return;
  p->~policy();
  platform::heap_free(p);
}

// The section whose database is the caller's file, else the top level.
std::size_t policy::caller_scope() const noexcept {
  platform::file_identity id{};
  if (section_count_ > 0 && caller_identity(id)) {
    for (std::size_t i = 0; i < section_count_; ++i)
      if (sections_[i].found && same_file(sections_[i].identity, id)) return i + 1;
  }
  return 0;
}

int policy::place(const path_char* path, intent what, platform::spot& out) const noexcept {
  out = {nullptr, path};
  if (!parsed_) return EPERM;
  const scope_entry& scope = scope_at(caller_scope());
  const bool absolute = is_absolute(path);
  const root_entry* relative_root = nullptr;
  for (std::size_t i = scope.first_root; i < scope.first_root + scope.root_count; ++i) {
    const root_entry& r = roots_[i];
    if (r.folder == nullptr) continue;
    if (!absolute) {
      // A relative path means beneath the first folder of FileAccess in force.
      if (r.use == folder_use::read_write && scope.mode == access_mode::restrict) {
        relative_root = &r;
        break;
      }
      continue;
    }
    const path_char* rest = under(path, r.name, r.name_length);
    if (rest == nullptr) rest = under(path, r.real, r.real_length);
    if (rest == nullptr) continue;
    if (what == intent::write && r.use == folder_use::read_only) return EROFS;
    out = {r.folder, rest};
    return 0;
  }
  if (relative_root != nullptr) {
    out = {relative_root->folder, path};
    return 0;
  }
  // Full reaches every other path by its name.
  return scope.mode == access_mode::full ? 0 : EPERM;
}

int policy::place(const path_char* path, const path_char* second, intent what, placed& out) const noexcept {
  out = placed{};
  if (int error = place(path, what, out.names[0])) return error;
  out.given[0] = path;
  if (second != nullptr && place(second, what, out.names[1]) == 0) {
    out.given[1] = second;
  } else {
    out.names[1] = {};
  }
  return 0;
}

std::size_t policy::row_count(std::size_t at) const noexcept {
  if (!parsed_) return 1;
  const scope_entry& scope = scope_at(at);
  std::size_t n = scope.root_count;
  // A row for the setting itself where FileAccess names no folder.
  if (scope.mode != access_mode::restrict) ++n;
  return n;
}

access_row policy::row(std::size_t at, std::size_t i) const noexcept {
  access_row r{nullptr, 0, mode_name(mode_), nullptr, 0, nullptr, root_state::in_force, nullptr, 0, 0};
  if (!parsed_) {
    r.state = root_state::not_parsed;
    r.reason = reason_;
    r.line = line_;
    r.error = read_error_;
    return r;
  }
  if (!from_file_) {
    r.access = mode_ == access_mode::full ? "read-write" : nullptr;
    r.reason = reason_;
    return r;
  }
  const scope_entry& scope = scope_at(at);
  if (scope.database.length != 0) {
    r.section = text_ + scope.database.at;
    r.section_length = scope.database.length;
  } else if (section_count_ > 0) {
    r.reason = "no Database section is this database's file";
  }
  r.setting = mode_name(scope.mode);
  if (scope.mode != access_mode::restrict) {
    if (i == 0) {
      r.access = scope.mode == access_mode::full ? "read-write" : nullptr;
      if (r.reason == nullptr && scope.database.length == 0) r.reason = reason_;
      return r;
    }
    --i;
  }
  if (i >= scope.root_count) return r;
  const root_entry& e = roots_[scope.first_root + i];
  r.folder = text_ + e.written.at;
  r.folder_length = e.written.length;
  r.access = e.use == folder_use::read_only ? "read-only" : "read-write";
  if (e.use == folder_use::read_only) r.setting = "Restrict";
  if (e.folder == nullptr) {
    r.state = e.error == ELOOP ? root_state::through_link : root_state::missing;
    r.reason = e.error == ELOOP ? "a level of the folder's name is a symbolic link: refused"
                                : "the folder cannot be opened: skipped";
    r.error = e.error;
  }
  return r;
}

void policy_ref::reset(policy* p) noexcept {
  policy* old = p_;
  p_ = p;
  if (old != nullptr && old->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) policy::destroy(old);
}

// ---- the source ------------------------------------------------------------

std::int64_t policy_source::now() const noexcept {
  return clock_ != nullptr ? clock_() : platform::steady_milliseconds();
}

void policy_source::lock() noexcept {
  while (locked_.exchange(true, std::memory_order_acquire)) {
  }
}

void policy_source::unlock() noexcept { locked_.store(false, std::memory_order_release); }

void policy_source::close() noexcept { install(nullptr); }

policy* policy_source::acquire() noexcept {
  lock();
  policy* p = current_;
  if (p != nullptr) p->refs_.fetch_add(1, std::memory_order_relaxed);
  unlock();
  return p;
}

// Takes over `p`'s reference; the one replaced is let go by its last user.
void policy_source::install(policy* p) noexcept {
  lock();
  policy* old = current_;
  current_ = p;
  unlock();
  policy_ref gone;
  gone.reset(old);
}

namespace {

// A file's state as a reader of the policy sees it.
struct file_look {
  bool present = false;
  int error = 0;  // there, but not a file to read (a link to nothing, a loop)
  platform::file_identity identity{};
  friend bool operator==(const file_look&, const file_look&) = default;
};

// Only where nothing at all stands at the name is there no file: a link
// that leads nowhere is a file that cannot be read.
file_look look(const path_char* path) noexcept {
  file_look l;
  const int error = platform::query_identity(path, l.identity);
  l.identity = error == 0 ? l.identity : platform::file_identity{};
  if (error == 0) {
    l.present = true;
  } else if (error != ENOENT && error != ENOTDIR) {
    l.error = error;
  } else {
    bool present = false;
    const int there = platform::entry_present(path, present);
    if (there != 0)
      l.error = there;
    else if (present)
      l.error = error;
  }
  return l;
}

// What a root's name, or a section's database, opens now.
bool identify(const path_char* name, platform::file_identity& out) noexcept {
  out = {};
  return platform::query_identity(name, out) == 0;
}

}  // namespace

int policy_source::build(policy*& out, bool& torn) noexcept {
  out = nullptr;
  torn = false;
  void* block = platform::heap_alloc(sizeof(policy));
  if (block == nullptr) return ENOMEM;
  policy_ref held;
  policy* p = new (block) policy();
  held.reset(p);

  const file_look seen = look(path_);
  if (platform::lacks_resources(seen.error)) return seen.error;
  p->present_ = seen.present;
  p->read_error_ = seen.error;
  p->identity_ = seen.identity;
  if (!seen.present && seen.error == 0) {
    if (was_read_.load(std::memory_order_relaxed)) {
      // Gone since it was read (moved aside, the package purged while the
      // server runs): nothing until a file is back.
      p->from_file_ = true;
      p->mode_ = access_mode::none;
      p->reason_ = "blobdepot.conf is gone since it was read: nothing is allowed until it is back";
    } else {
      p->mode_ = absent_;
      p->reason_ = absent_ == access_mode::full ? "no blobdepot.conf beside the module"
                                                : "no blobdepot.conf beside the module: nothing is allowed";
    }
    p->top_.mode = p->mode_;
    out = held.release();
    return 0;
  }
  p->from_file_ = true;
  was_read_.store(true, std::memory_order_relaxed);

  auto fail_closed = [p](const char* reason, int error) {
    p->mode_ = access_mode::none;
    p->parsed_ = false;
    p->reason_ = reason;
    p->read_error_ = error;
  };
  std::size_t size = 0;
  if (seen.error != 0) {
    fail_closed("the file cannot be read", seen.error);
  } else {
    platform::unique_file f;
    int error = platform::file_open(platform::spot{nullptr, path_}, platform::open_mode::read, f.out());
    if (error == 0) {
      p->text_ = static_cast<char*>(platform::heap_alloc(max_config_bytes + 1));
      if (p->text_ == nullptr) return ENOMEM;
      error = platform::file_read(f.get(), p->text_, max_config_bytes + 1, size);
    }
    if (platform::lacks_resources(error)) return error;
    if (error != 0) {
      fail_closed("the file cannot be read", error);
    } else if (size > max_config_bytes) {
      fail_closed("the file is longer than 64 KiB", 0);
    } else if (!(look(path_) == seen)) {
      // Caught while it was written: never a policy of half a file.
      torn = true;
      fail_closed("the file changed while it was read", 0);
    } else if (size > 0 && p->text_[size - 1] != '\n') {
      // Most likely half written: an edit counts once the file is whole.
      torn = true;
      fail_closed("the file does not end in a line end", 0);
    }
  }
  if (!p->parsed_) {
    out = held.release();
    return 0;
  }
  const config_room room = config_capacity(p->text_, size);
  platform::heap_array<parsed_folder> folders(room.folders);
  platform::heap_array<parsed_scope> scopes(room.scopes);
  if (!folders || !scopes) return ENOMEM;
  const parsed_config c = parse_config(p->text_, size, system_rules, folders.get(), scopes.get());
  p->mode_ = c.mode;
  p->parsed_ = c.parsed;
  p->reason_ = c.reason;
  p->line_ = c.line;
  if (!c.parsed) {
    out = held.release();
    return 0;
  }
  if (c.folders > 0) {
    p->roots_ = static_cast<policy::root_entry*>(platform::heap_alloc(c.folders * sizeof(policy::root_entry)));
    if (p->roots_ == nullptr) return ENOMEM;
  }
  if (c.scopes > 1) {
    p->sections_ =
        static_cast<policy::scope_entry*>(platform::heap_alloc((c.scopes - 1) * sizeof(policy::scope_entry)));
    if (p->sections_ == nullptr) return ENOMEM;
  }
  // Each scope's roots side by side, in the order written.
  for (std::size_t s = 0; s < c.scopes; ++s) {
    // In place at once, so that the policy's destructor frees what it holds.
    policy::scope_entry& scope = s == 0 ? p->top_ : p->sections_[p->section_count_++];
    scope = policy::scope_entry{};
    scope.database = scopes[s].database;
    scope.mode = scopes[s].mode;
    scope.first_root = p->root_count_;
    if (s > 0) {
      std::size_t length = 0;
      scope.name = system_text(p->text_ + scope.database.at, scope.database.length, length);
      if (scope.name == nullptr) return ENOMEM;
      scope.found = identify(scope.name, scope.identity);
    }
    for (std::size_t i = 0; i < c.folders; ++i) {
      if (folders[i].scope != s) continue;
      policy::root_entry& r = p->roots_[p->root_count_];
      r = policy::root_entry{folders[i].text, folders[i].use, s, nullptr, 0, nullptr, 0, nullptr, 0, false, {}};
      ++p->root_count_;
      ++scope.root_count;
      r.name = system_text(p->text_ + r.written.at, r.written.length, r.name_length);
      if (r.name == nullptr) return ENOMEM;
      platform::heap_array<path_char> real;
      std::size_t real_length = 0;
      const int error = platform::folder_open_root(r.name, r.folder, real, real_length);
      if (platform::lacks_resources(error)) return error;
      r.error = error;
      // What was opened, not its name again; where nothing was, what the
      // name opens (a folder made later, or a link made a real folder).
      r.identified = r.folder != nullptr ? platform::folder_identity(r.folder, r.identity) == 0
                                         : identify(r.name, r.identity);
      r.name_length = without_closing_separators(r.name, r.name_length);
      if (error == 0 && real) {
        r.real_length = without_closing_separators(real.get(), real_length);
        r.real = static_cast<path_char*>(platform::heap_alloc((r.real_length + 1) * sizeof(path_char)));
        if (r.real == nullptr) return ENOMEM;
        std::memcpy(r.real, real.get(), r.real_length * sizeof(path_char));
        r.real[r.real_length] = 0;
      }
    }
  }
  out = held.release();
  return 0;
}

bool policy_source::changed(const policy* p) const noexcept {
  const file_look seen = look(path_);
  if (seen.error != 0 && platform::lacks_resources(seen.error)) return false;
  if (seen.present != p->present_ || seen.error != p->read_error_ || (seen.present && !(seen.identity == p->identity_)))
    return true;
  // A root whose name opens another folder now (a mount, a rename, one made
  // since), or a section's database made since: the file's meaning changed.
  platform::file_identity now{};
  for (std::size_t i = 0; i < p->root_count_; ++i) {
    const policy::root_entry& r = p->roots_[i];
    const bool found = identify(r.name, now);
    if (found != r.identified || (found && !same_file(now, r.identity))) return true;
  }
  for (std::size_t i = 0; i < p->section_count_; ++i) {
    const policy::scope_entry& s = p->sections_[i];
    const bool found = identify(s.name, now);
    if (found != s.found || (found && !same_file(now, s.identity))) return true;
  }
  return false;
}

int policy_source::current(policy_ref& out) noexcept {
  out.reset(nullptr);
  const std::int64_t now = this->now();
  policy* p = acquire();
  if (p == nullptr) {
    // The first call: calls that meet here may each build one; the first
    // to install it wins. A file caught half-written allows nothing.
    policy* built = nullptr;
    bool torn = false;
    if (int error = build(built, torn)) return error;
    lock();
    policy* extra = nullptr;
    if (current_ == nullptr) {
      current_ = built;
    } else {
      extra = built;
    }
    p = current_;
    p->refs_.fetch_add(1, std::memory_order_relaxed);
    unlock();
    policy_ref drop;
    drop.reset(extra);
    next_check_.store(now + 1000, std::memory_order_relaxed);
    out.reset(p);
    return 0;
  }
  out.reset(p);
  if (now < next_check_.load(std::memory_order_relaxed) || checking_.exchange(true, std::memory_order_acquire))
    return 0;
  // This call looks at the file and the roots for everyone, once a second
  // at most.
  next_check_.store(now + 1000, std::memory_order_relaxed);
  int result = 0;
  if (changed(p)) {
    policy* built = nullptr;
    bool torn = false;
    result = build(built, torn);
    if (result == 0 && torn) {
      // The policy in force stays until the file is whole.
      policy_ref drop;
      drop.reset(built);
    } else if (result == 0) {
      built->refs_.fetch_add(1, std::memory_order_relaxed);  // the call's own
      install(built);
      out.reset(built);
    } else {
      // Never go on with a policy known to be old: this call fails, the
      // next looks again.
      next_check_.store(now, std::memory_order_relaxed);
      out.reset(nullptr);
    }
  }
  checking_.store(false, std::memory_order_release);
  return result;
}

// ---- the module's own ------------------------------------------------------

namespace {

// Plain data, constant-initialized: no static constructor, no exit handler.
constinit policy_source module_source;
constinit std::atomic<bool> module_path_lock{false};
constinit std::atomic<path_char*> module_path{nullptr};

// blobdepot.conf beside the module, found once.
int find_module_path() noexcept {
  while (module_path_lock.exchange(true, std::memory_order_acquire)) {
  }
  int error = 0;
  if (module_path.load(std::memory_order_relaxed) == nullptr) {
    platform::heap_array<path_char> name;
    std::size_t length = 0;
    error = platform::module_file_name(reinterpret_cast<const void*>(&module_policy), name, length);
    if (error == 0) {
      while (length > 0 && !is_separator(name[length - 1])) --length;
      static constexpr char file[] = "blobdepot.conf";
      auto* full = static_cast<path_char*>(platform::heap_alloc((length + sizeof file) * sizeof(path_char)));
      if (full != nullptr) {
        for (std::size_t i = 0; i < length; ++i) full[i] = name[i];
        for (std::size_t i = 0; i < sizeof file; ++i) full[length + i] = static_cast<path_char>(file[i]);
        module_source.set_path(full);
        module_path.store(full, std::memory_order_release);
      } else {
        error = ENOMEM;
      }
    }
  }
  module_path_lock.store(false, std::memory_order_release);
  return error;
}

#if !defined(_WIN32)
// Where the module can be unloaded with a runtime behind it.
struct module_unload {
  ~module_unload() { module_release(); }
} unload;
#endif

}  // namespace

void module_absent_means(access_mode absent) noexcept { module_source.set_absent(absent); }

// The name is found again at the first call after the next load.
void module_release() noexcept {
  module_source.close();
  platform::heap_free(module_path.exchange(nullptr, std::memory_order_acq_rel));
}

int module_policy(policy_ref& out) noexcept {
  out.reset(nullptr);
  if (module_path.load(std::memory_order_acquire) == nullptr) {
    if (int error = find_module_path()) return error;
  }
  return module_source.current(out);
}

int place_path(const path_char* path, const path_char* second, intent what, policy_ref& policy,
               placed& at) noexcept {
  if (int error = module_policy(policy)) return error;
  return policy->place(path, second, what, at);
}

bool confined() noexcept {
  policy_ref policy;
  return module_policy(policy) != 0 || !policy->allows_everything();
}

}  // namespace blobdepot::access
