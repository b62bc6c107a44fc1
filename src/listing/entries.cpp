#include "listing/entries.h"

#include <cerrno>

#include "platform/owned.h"
#include "platform/utf.h"

namespace blobdepot {
namespace {

void put_name(const path_char* name, std::size_t units, entry_row& row) noexcept {
  if (units > platform::entry_name_units) units = platform::entry_name_units;
  row.name_length = transcode(name, units, row.name);
}

void put_status(const platform::file_status& status, entry_row& row) noexcept {
  row.kind = static_cast<char>(status.kind);
  row.status_known = true;
  row.size = status.size;
  row.mtime = status.mtime;
  row.mtime_ns = status.mtime_ns;
}

void put_unknown(char kind, entry_row& row) noexcept {
  row.kind = kind;
  row.status_known = false;
  row.size = 0;
  row.mtime = 0;
  row.mtime_ns = 0;
}

// A status query that found no target: the entry was listed, so it is a
// link to nothing (missing, or a loop of links), or it went away since.
// EPERM: a link that leads out of the roots, of which nothing is shown.
bool leads_nowhere(int error) noexcept {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EPERM;
}

// A replacement's temporary file that no running call still writes (see
// files.h): removed where the policy lets the module write, so that crash
// leftovers do not pile up. Quietly: the listing goes on either way.
void discard_leftover(const path_char* folder, const path_char* name, std::int64_t mtime) noexcept {
  if (platform::wall_seconds() - mtime < leftover_seconds) return;
  const std::size_t n = platform::text_length(folder);
  const std::size_t m = platform::text_length(name);
  platform::heap_array<path_char> whole(n + 1 + m + 1);
  if (!whole) return;
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) whole[at++] = folder[i];
  if (n > 0 && !platform::is_separator(folder[n - 1])) whole[at++] = path_char('/');
  for (std::size_t i = 0; i < m; ++i) whole[at++] = name[i];
  whole[at] = 0;
  access::policy_ref policy;
  access::placed placed;
  if (access::place_path(whole.get(), nullptr, access::intent::write, policy, placed) != 0) return;
  platform::file_status status;
  // A folder of that name is no leftover of ours.
  if (platform::query_status(placed.first(), status) != 0 || status.kind != platform::file_kind::regular) return;
  platform::remove_file(placed.first());
}

}  // namespace

int entry_cursor::open(const path_char* path) noexcept {
  close();
  broken_ = 0;
  access::placed at;
  int error = access::place_path(path, nullptr, access::intent::read, policy_, at);
  if (error == 0) error = platform::enum_start(at.first(), enumeration_, current_);
  ready_ = error == 0;
  path_ = path;
  return error;
}

void entry_cursor::close() noexcept {
  platform::enum_stop(enumeration_);
  enumeration_ = nullptr;
  ready_ = false;
}

int entry_cursor::next(entry_row& row, bool& more) noexcept {
  more = false;
  while (ready_) {
    const platform::enum_entry& entry = current_;
    const bool leftover = !entry.is_dir && is_temp_name(entry.name);
    const bool shown = !platform::is_dot_or_dotdot(entry.name) && !leftover;
    if (leftover) {
      platform::file_status status;
      if (platform::entry_status(enumeration_, entry, status) == 0) discard_leftover(path_, entry.name, status.mtime);
    }
    if (shown) {
      put_name(entry.name, platform::text_length(entry.name), row);
      row.is_dir = entry.is_dir;
      platform::file_status status;
      const int failure = platform::entry_status(enumeration_, entry, status);
      if (failure == 0) {
        put_status(status, row);
      } else if (entry.is_dir) {
        put_unknown(static_cast<char>(platform::file_kind::folder), row);
      } else {
        put_unknown(leads_nowhere(failure) ? kind_dangling : kind_unknown, row);
      }
    }
    bool further = false;
    if (int error = platform::enum_advance(enumeration_, current_, further)) {
      close();
      broken_ = error;
      return error;
    }
    ready_ = further;
    if (shown) {
      more = true;
      return 0;
    }
  }
  return broken_;
}

int path_entry(const path_names& path, entry_row& row) noexcept {
  access::policy_ref policy;
  access::placed at;
  if (int error = access::place_path(path, access::intent::read, policy, at)) return error;
  platform::file_status status;
  std::size_t used = 0;
  if (int error = at.either(
          [&status](const platform::spot& name) noexcept { return platform::query_status(name, status); }, &used))
    return error;
  const path_char* found = at.given[used];
  row.is_dir = status.kind == platform::file_kind::folder;
  put_status(status, row);
  // The name the system keeps for what it found, where it has one.
  path_char stored[platform::entry_name_units];
  if (platform::stored_name(at.names[used], stored) == 0) {
    put_name(stored, platform::text_length(stored), row);
    return 0;
  }
  // Else the last component, trailing separators aside; the root stays itself.
  std::size_t end = platform::text_length(found);
  while (end > 1 && platform::is_separator(found[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !platform::is_separator(found[start - 1])) --start;
  if (start == end && end > 0) start = end - 1;
  put_name(found + start, end - start, row);
  return 0;
}

}  // namespace blobdepot
