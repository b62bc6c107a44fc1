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

// ---- policy ----------------------------------------------------------------

policy::~policy() {
  for (std::size_t i = 0; i < root_count_; ++i) {
    platform::folder_close(roots_[i].folder);
    platform::heap_free(roots_[i].name);
    platform::heap_free(roots_[i].real);
  }
  platform::heap_free(roots_);
  platform::heap_free(text_);
}

void policy::destroy(policy* p) noexcept {
  if (p == nullptr) return;
  p->~policy();
  platform::heap_free(p);
}

int policy::place(const path_char* path, intent, platform::spot& out) const noexcept {
  out = {nullptr, path};
  if (mode_ == access_mode::full) return 0;
  if (mode_ == access_mode::restrict) {
    const bool absolute = is_absolute(path);
    for (std::size_t i = 0; i < root_count_; ++i) {
      const root_entry& r = roots_[i];
      if (r.folder == nullptr) continue;
      // A relative path means beneath the first root in force.
      const path_char* rest = !absolute ? path : under(path, r.name, r.name_length);
      if (rest == nullptr) rest = under(path, r.real, r.real_length);
      if (rest != nullptr) {
        out = {r.folder, rest};
        return 0;
      }
    }
  }
  return EPERM;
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

std::size_t policy::row_count() const noexcept {
  return mode_ == access_mode::restrict && root_count_ > 0 ? root_count_ : 1;
}

access_row policy::row(std::size_t i) const noexcept {
  access_row r{mode_name(mode_), nullptr, 0, root_state::in_force, nullptr, 0, 0};
  if (!from_file_) {
    r.reason = "no blobdepot.conf beside the module";
  } else if (!parsed_) {
    r.state = root_state::not_parsed;
    r.reason = reason_;
    r.line = line_;
    r.error = read_error_;
  } else if (mode_ == access_mode::restrict && i < root_count_) {
    const root_entry& e = roots_[i];
    r.folder = text_ + e.written.at;
    r.folder_length = e.written.length;
    if (e.folder == nullptr) {
      r.state = root_state::missing;
      r.reason = "the folder cannot be opened: skipped";
      r.error = e.error;
    }
  } else {
    r.reason = reason_;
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
  int error = 0;  // neither there nor absent: unreadable
  platform::file_identity identity{};
};

file_look look(const path_char* path) noexcept {
  file_look l;
  const int error = platform::query_identity(path, l.identity);
  if (error == 0)
    l.present = true;
  else if (error != ENOENT && error != ENOTDIR)
    l.error = error;
  return l;
}


}  // namespace

int policy_source::build(policy*& out) noexcept {
  out = nullptr;
  void* block = platform::heap_alloc(sizeof(policy));
  if (block == nullptr) return ENOMEM;
  policy_ref held;
  policy* p = new (block) policy();
  held.reset(p);

  const file_look seen = look(path_);
  if (platform::lacks_resources(seen.error)) return seen.error;
  p->present_ = seen.present;
  p->identity_ = seen.identity;
  if (!seen.present && seen.error == 0) {
    // No file: everything the server's account reaches, as without any.
    p->mode_ = access_mode::full;
    out = held.release();
    return 0;
  }
  p->from_file_ = true;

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
    if (error != 0)
      fail_closed("the file cannot be read", error);
    else if (size > max_config_bytes)
      fail_closed("the file is longer than 64 KiB", 0);
  }
  if (p->parsed_) {
    const std::size_t capacity = folder_capacity(p->text_, size);
    platform::heap_array<text_span> spans(capacity);
    if (!spans) return ENOMEM;
    const parsed_config c = parse_config(p->text_, size, system_rules, spans.get());
    p->mode_ = c.mode;
    p->parsed_ = c.parsed;
    p->reason_ = c.reason;
    p->line_ = c.line;
    if (c.parsed && c.mode == access_mode::restrict) {
      p->roots_ = static_cast<policy::root_entry*>(platform::heap_alloc(c.folders * sizeof(policy::root_entry)));
      if (p->roots_ == nullptr) return ENOMEM;
      for (std::size_t i = 0; i < c.folders; ++i) {
        policy::root_entry& r = p->roots_[i];
        r = policy::root_entry{spans[i], nullptr, 0, nullptr, 0, nullptr, 0};
        ++p->root_count_;
        r.name = system_text(p->text_ + spans[i].at, spans[i].length, r.name_length);
        if (r.name == nullptr) return ENOMEM;
        platform::heap_array<path_char> real;
        std::size_t real_length = 0;
        const int error = platform::folder_open_root(r.name, r.folder, real, real_length);
        if (platform::lacks_resources(error)) return error;
        r.error = error;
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
  }
  out = held.release();
  return 0;
}

int policy_source::current(policy_ref& out) noexcept {
  out.reset(nullptr);
  const std::int64_t now = this->now();
  policy* p = acquire();
  if (p == nullptr) {
    // The first call: calls that meet here may each build one; the first
    // to install it wins.
    policy* built = nullptr;
    if (int error = build(built)) return error;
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
  // This call looks at the file for everyone, once a second at most.
  next_check_.store(now + 1000, std::memory_order_relaxed);
  const file_look seen = look(path_);
  int result = 0;
  const bool same = seen.present == p->present_ && seen.error == p->read_error_ &&
                    (!seen.present || seen.identity == p->identity_);
  if (!same && !(seen.error != 0 && platform::lacks_resources(seen.error))) {
    policy* built = nullptr;
    result = build(built);
    if (result == 0) {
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
// Where the module can be unloaded with a runtime behind it, its folders go
// with it.
struct module_unload {
  ~module_unload() { module_source.close(); }
} unload;
#endif

}  // namespace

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
  return module_policy(policy) != 0 || policy->mode() != access_mode::full;
}

}  // namespace blobdepot::access
