#include "udr/procedures.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "files/access_policy.h"
#include "listing/entries.h"

namespace blobdepot::udr {
namespace {

static_assert(entry_name_bytes <= name_bytes);
// Where the columns stand (file_info's are file_entries', entry_columns),
// as declared and WITH TIME ZONE: the same up to the time, which comes last.
constexpr auto& columns = out_of<file_entries_procedure>.at;
constexpr auto& zoned_columns = out_zoned<file_entries_procedure>.at;
static_assert(columns[3].offset == zoned_columns[3].offset);

// Days of the engine's calendar (from 1858-11-17) at 1970-01-01, and the
// first and last day it can hold: 0001-01-01 and 9999-12-31.
constexpr std::int64_t epoch_day = 40587;
constexpr std::int64_t first_day = -678575;
constexpr std::int64_t last_day = 2973483;

// A UTC time as the engine's TIMESTAMP, in its 1/10000 s; false outside the
// years 1 to 9999.
bool to_timestamp(std::int64_t seconds, std::uint32_t ns, ISC_TIMESTAMP& out) noexcept {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Checked before adding, so that no day count can overflow.
  if (days < first_day - epoch_day || days > last_day - epoch_day) return false;
  out.timestamp_date = static_cast<ISC_DATE>(days + epoch_day);
  out.timestamp_time = static_cast<ISC_TIME>(rest * 10000 + (ns % 1000000000u) / 100000);
  return true;
}

void put_row(unsigned char* message, const entry_row& row, bool zoned) noexcept {
  put_text(message, columns[0], row.name, row.name_length);
  put_text(message, columns[1], &row.kind, 1);
  // Past INT64_MAX no size exists on any file system this runs on.
  set_null(message, columns[2], !row.status_known);
  if (row.status_known) put_value(message, columns[2], static_cast<ISC_INT64>(row.size));
  ISC_TIMESTAMP stamp;
  const bool dated = row.status_known && to_timestamp(row.mtime, row.mtime_ns, stamp);
  const slot& time = zoned ? zoned_columns[3] : columns[3];
  set_null(message, time, !dated);
  if (!dated) return;
  if (zoned) {
    put_value(message, time, timestamp_tz{stamp, utc_zone});
  } else {
    put_value(message, time, stamp);
  }
}

// The path as the caller gave it, kept for the errors of later fetches.
class kept_path {
 public:
  explicit kept_path(const path_text& text) noexcept : length_(text.length) {
    if (length_ == 0) return;
    bytes_ = platform::heap_array<char>(length_);
    for (std::size_t i = 0; bytes_ && i < length_; ++i) bytes_[i] = text.bytes[i];
  }
  bool usable() const noexcept { return length_ == 0 || bytes_; }
  [[noreturn]] void raise(status_type* status, const char* operation, int error) const {
    if (error == EPERM && access::confined()) raise_outside(status, operation, bytes_.get(), length_);
    raise_io(status, operation, bytes_.get(), length_, error);
  }

 private:
  platform::heap_array<char> bytes_;
  std::size_t length_;
};

// A folder's entries, read as they are fetched.
class entry_rows {
 public:
  entry_rows(const path_text& text, unsigned char* out, bool zoned) noexcept : path_(text), out_(out), zoned_(zoned) {}

  // A folder that names nothing gives no rows; any other failure to list
  // it is the caller's error.
  void start(status_type* status, const path_text& text) {
    if (!path_.usable()) raise(status, "blobdepot_udr: no memory for the procedure's rows");
    const int decoded = names_of(text, false, names_);
    const int error = decoded != 0 ? decoded : names_.usable() ? cursor_.open(names_.path.get()) : ENOENT;
    if (error == 0) {
      listing_ = true;
    } else if (!platform::names_nothing(error)) {
      path_.raise(status, "opendir", error);
    }
  }

  bool fetch(status_type* status) {
    if (!listing_) return false;
    bool more = false;
    if (const int error = cursor_.next(row_, more)) {
      // The rows so far must not pass for the whole folder.
      listing_ = false;
      path_.raise(status, "readdir", error);
    }
    if (!more) {
      listing_ = false;
      return false;
    }
    put_row(out_, row_, zoned_);
    return true;
  }

 private:
  kept_path path_;
  unsigned char* out_;
  bool zoned_;
  owned_names names_;  // the cursor reads the folder's path from here
  entry_cursor cursor_;
  bool listing_ = false;
  entry_row row_;
};

// One path's status, kept until fetched.
class info_row {
 public:
  info_row(unsigned char* out, bool zoned) noexcept : out_(out), zoned_(zoned) {}

  void start(status_type* status, const path_text& text) {
    owned_names names;
    const int decoded = names_of(text, true, names);
    const int error = decoded != 0 ? decoded : names.usable() ? path_entry(names.view(), row_) : ENOENT;
    if (error == 0) {
      pending_ = true;
    } else if (error == EPERM && access::confined()) {
      raise_outside(status, "stat", text.bytes, text.length);
    } else if (!platform::names_nothing(error)) {
      raise_io(status, "stat", text.bytes, text.length, error);
    }
  }

  bool fetch(status_type*) noexcept {
    if (!std::exchange(pending_, false)) return false;
    put_row(out_, row_, zoned_);
    return true;
  }

 private:
  unsigned char* out_;
  bool zoned_;
  bool pending_ = false;
  entry_row row_;
};

// At most 255 characters of UTF-8 text, cut before a character, not in it.
std::size_t fitting(const char* text, std::size_t length) noexcept {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++chars > 255) return i;
  }
  return length;
}

void put_words(unsigned char* message, const slot& at, const char* text, std::size_t length) noexcept {
  put_text(message, at, text, fitting(text, length));
}

// The rows of the policy the call started under.
class access_rows {
 public:
  explicit access_rows(unsigned char* out) noexcept : out_(out) {}

  void start(status_type* status) {
    if (int error = access::module_policy(policy_)) {
      raise_io(status, "blobdepot.conf", "blobdepot.conf", 14, error);
    }
    scope_ = policy_->caller_scope();
  }

  bool fetch(status_type*) noexcept {
    if (next_ >= policy_->row_count(scope_)) return false;
    const access::access_row r = policy_->row(scope_, next_++);
    put_words(out_, file_access_procedure::out(0), r.setting, std::strlen(r.setting));
    set_null(out_, file_access_procedure::out(1), r.folder == nullptr);
    if (r.folder != nullptr) put_words(out_, file_access_procedure::out(1), r.folder, r.folder_length);
    const char* state = r.state == access::root_state::in_force       ? "in force"
                        : r.state == access::root_state::missing      ? "missing"
                        : r.state == access::root_state::through_link ? "refused: reached through a link"
                                                                      : "not parsed";
    put_words(out_, file_access_procedure::out(2), state, std::strlen(state));
    // The reason, on which line, and the system's word for it.
    char reason[600];
    std::size_t n = 0;
    auto add = [&](const char* s) {
      for (; *s != 0 && n < sizeof reason; ++s) reason[n++] = *s;
    };
    if (r.line != 0) {
      char number[24];
      std::snprintf(number, sizeof number, "line %u: ", r.line);
      add(number);
    }
    if (r.reason != nullptr) add(r.reason);
    if (r.error != 0) {
      add(" (");
      add(std::strerror(r.error));
      add(")");
    }
    set_null(out_, file_access_procedure::out(3), n == 0);
    if (n != 0) put_words(out_, file_access_procedure::out(3), reason, n);
    set_null(out_, file_access_procedure::out(4), r.access == nullptr);
    if (r.access != nullptr) put_words(out_, file_access_procedure::out(4), r.access, std::strlen(r.access));
    set_null(out_, file_access_procedure::out(5), r.section == nullptr);
    if (r.section != nullptr) put_words(out_, file_access_procedure::out(5), r.section, r.section_length);
    return true;
  }

 private:
  unsigned char* out_;
  access::policy_ref policy_;
  std::size_t scope_ = 0;
  std::size_t next_ = 0;
};

}  // namespace

fb::IExternalResultSet* file_access_procedure::open(const call& c) {
  new_rows<access_rows> rows(c.status, c.out);
  rows->start(c.status);
  return rows.release();
}

fb::IExternalResultSet* file_entries_procedure::open(const call& c) {
  const path_text path = path_of(c.in, in(0));
  new_rows<entry_rows> rows(c.status, path, c.out, c.zoned);
  rows->start(c.status, path);
  return rows.release();
}

fb::IExternalResultSet* file_info_procedure::open(const call& c) {
  new_rows<info_row> rows(c.status, c.out, c.zoned);
  rows->start(c.status, path_of(c.in, in(0)));
  return rows.release();
}

}  // namespace blobdepot::udr
