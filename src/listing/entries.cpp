#include "listing/entries.h"

#include <cerrno>

#include "platform/utf.h"

namespace blobdepot {
namespace {

using platform::path_char;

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
bool leads_nowhere(int error) noexcept { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// The raw bytes as a name of this system, where its names are bytes.
int raw_status(const char* raw, platform::file_status& status) noexcept {
  if constexpr (sizeof(path_char) == 1) {
    return platform::query_status(reinterpret_cast<const path_char*>(raw), status);
  } else {
    return ENOENT;  // Windows asks by the Unicode path only
  }
}

}  // namespace

int entry_cursor::open(const path_char* path) noexcept {
  close();
  folder_ = path;
  broken_ = false;
  error_ = platform::enum_start(path, enumeration_, current_);
  ready_ = error_ == 0;
  return error_;
}

void entry_cursor::close() noexcept {
  platform::enum_stop(enumeration_);
  enumeration_ = nullptr;
  ready_ = false;
}

entry_cursor::step entry_cursor::next(entry_row& row) noexcept {
  while (ready_) {
    const platform::enum_entry& entry = current_;
    const bool shown = !platform::is_dot_or_dotdot(entry.name);
    if (shown) {
      put_name(entry.name, platform::text_length(entry.name), row);
      platform::file_status status;
      const int failure = platform::entry_status(enumeration_, folder_, entry, status);
      if (failure == 0) {
        put_status(status, row);
      } else if (entry.is_dir) {
        put_unknown(static_cast<char>(platform::file_kind::directory), row);
      } else {
        put_unknown(leads_nowhere(failure) ? kind_dangling : kind_unknown, row);
      }
    }
    bool more = false;
    error_ = platform::enum_advance(enumeration_, current_, more);
    if (error_ != 0) {
      close();
      broken_ = true;
      return step::broken;
    }
    ready_ = more;
    if (shown) return step::row;
  }
  return broken_ ? step::broken : step::end;
}

bool path_entry(const path_names& path, entry_row& row, int& error) noexcept {
  platform::file_status status;
  error = platform::query_status(path.unicode, status);
  // The name the system keeps for what it found, where it has one.
  path_char stored[platform::entry_name_units];
  if (error == 0 && platform::stored_name(path.unicode, stored) == 0) {
    put_name(stored, platform::text_length(stored), row);
    put_status(status, row);
    return true;
  }
  if (second_name_applies(path, error)) error = raw_status(path.raw, status);
  if (error != 0) return false;
  // The last component, trailing separators aside; the root stays itself.
  const path_char* text = path.unicode;
  std::size_t end = platform::text_length(text);
  while (end > 1 && platform::is_separator(text[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !platform::is_separator(text[start - 1])) --start;
  if (start == end && end > 0) start = end - 1;
  put_name(text + start, end - start, row);
  put_status(status, row);
  return true;
}

}  // namespace blobdepot
