#include "udr/routines.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "files/names.h"
#include "listing/entries.h"
#include "platform/heap.h"
#include "udr/factory.h"
#include "udr/messages.h"

namespace blobdepot::udr {
namespace {

// ---- declarations ---------------------------------------------------------

enum class procedure { file_entries, file_info };

struct shape {
  const char* name;
  // Why a declaration that does not fit is refused (static text).
  const char* refusal;
};

constexpr shape shapes[] = {
    {"file_entries",
     "blobdepot_udr!file_entries takes (path text) and returns (name, kind, size, modified) (see sql/udr/declare.sql)"},
    {"file_info",
     "blobdepot_udr!file_info takes (path text) and returns (name, kind, size, modified) (see sql/udr/declare.sql)"},
};

constexpr unsigned charset_ascii = 2;
constexpr unsigned charset_utf8 = 4;

// The columns, in the declared order.
enum column : unsigned { name_column, kind_column, size_column, modified_column, column_count };

// A name has at most 255 characters (a name of the system holds no more),
// each four bytes at most in UTF-8.
constexpr unsigned name_bytes = 255 * 4;
static_assert(entry_name_bytes <= name_bytes);

// Checks the declared counts and asks the engine, through the builders, for
// the formats that open() and fetch() use; the engine converts to the
// declared types. False, with the error in `status`, when it cannot fit.
bool fit(const shape& s, status_type* status, fb::IMessageMetadata* in, fb::IMessageMetadata* out,
         fb::IMetadataBuilder* in_builder, fb::IMetadataBuilder* out_builder) {
  return has_counts(status, in, out, 1, column_count, s.refusal) && set_path(status, in_builder, 0) &&
         set_varying(status, out_builder, name_column, charset_utf8, name_bytes) &&
         set_varying(status, out_builder, kind_column, charset_ascii, 1) &&
         set_fixed(status, out_builder, size_column, SQL_INT64, sizeof(ISC_INT64)) &&
         set_fixed(status, out_builder, modified_column, SQL_TIMESTAMP, sizeof(ISC_TIMESTAMP));
}

// ---- messages -------------------------------------------------------------

struct layout {
  slot path;
  slot column[column_count];
};

void put_varying(unsigned char* message, const slot& at, const char* text, std::size_t length) noexcept {
  const auto n = static_cast<unsigned short>(length);
  std::memcpy(message + at.offset, &n, sizeof n);
  std::memcpy(message + at.offset + sizeof n, text, n);
  set_null(message, at, false);
}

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

void put_row(unsigned char* message, const layout& at, const entry_row& row) noexcept {
  put_varying(message, at.column[name_column], row.name, row.name_length);
  put_varying(message, at.column[kind_column], &row.kind, 1);
  ISC_TIMESTAMP stamp;
  if (row.status_known) {
    // Past INT64_MAX no size exists on any file system this runs on.
    put_value(message, at.column[size_column], static_cast<ISC_INT64>(row.size));
  } else {
    set_null(message, at.column[size_column], true);
  }
  if (row.status_known && to_timestamp(row.mtime, row.mtime_ns, stamp)) {
    put_value(message, at.column[modified_column], stamp);
  } else {
    set_null(message, at.column[modified_column], true);
  }
}

// ---- result sets ----------------------------------------------------------

// The rows of one call: a folder's entries read as they are fetched, or
// the one row of a path's status, kept here until fetched.
class rows final : public fb::IExternalResultSetImpl<rows, status_type> {
 public:
  rows(owned_names names, unsigned char* out, const layout& at) noexcept
      : names_(std::move(names)), out_(out), layout_(at) {}

  void start(procedure p) noexcept {
    if (!names_.usable()) return;  // NULL or empty: no rows
    if (p == procedure::file_entries) {
      // A folder that cannot be opened gives no rows.
      listing_ = cursor_.open(names_.unicode.get()) == 0;
      return;
    }
    int error = 0;
    pending_ = path_entry(names_.view(), row_, error);
  }

  FB_BOOLEAN fetch(status_type* status) override {
    if (pending_) {
      pending_ = false;
      put_row(out_, layout_, row_);
      return FB_TRUE;
    }
    if (!listing_) return FB_FALSE;
    switch (cursor_.next(row_)) {
      case entry_cursor::step::row:
        put_row(out_, layout_, row_);
        return FB_TRUE;
      case entry_cursor::step::end:
        listing_ = false;
        return FB_FALSE;
      case entry_cursor::step::broken:
        listing_ = false;
        // The rows so far must not pass for the whole folder.
        raise(status, "blobdepot_udr: the folder's listing broke off before its end");
        return FB_FALSE;
    }
    return FB_FALSE;
  }

  void dispose() override {
    this->~rows();
    platform::heap_free(this);
  }

 private:
  owned_names names_;  // the cursor reads the folder's path from here
  unsigned char* out_;
  layout layout_;
  entry_cursor cursor_;
  bool listing_ = false;
  bool pending_ = false;
  entry_row row_;
};

// ---- procedures -----------------------------------------------------------

class procedure_item final : public fb::IExternalProcedureImpl<procedure_item, status_type> {
 public:
  explicit procedure_item(procedure p, const char* problem = nullptr) noexcept : procedure_(p), problem_(problem) {}

  // Reads the message layout in the format that setup() asked for. Nothing
  // may fail here (the engine would leave the caller's transaction
  // unusable): a problem is kept for open().
  void prepare(status_type* status, fb::IRoutineMetadata* metadata) noexcept {
    const shape& s = shapes[static_cast<int>(procedure_)];
    problem_ = prepare_formats(status, metadata, fit, s, std::span(&layout_.path, 1),
                               std::span(layout_.column));
  }

  void dispose() override {
    if (this == &broken()) return;
    this->~procedure_item();
    platform::heap_free(this);
  }

  void getCharSet(status_type*, fb::IExternalContext*, char*, unsigned) override {}

  fb::IExternalResultSet* open(status_type* status, fb::IExternalContext*, void* in, void* out) override {
    if (problem_ != nullptr) {
      raise(status, problem_);
      return nullptr;
    }
    bool no_memory;
    owned_names names =
        names_of(static_cast<const unsigned char*>(in), layout_.path, procedure_ == procedure::file_info, no_memory);
    // A result set is needed even for no rows: without one the engine
    // would take the procedure for one that returns a single row.
    void* memory = no_memory ? nullptr : platform::heap_alloc(sizeof(rows));
    if (memory == nullptr) {
      raise(status, "blobdepot_udr: no memory for the procedure's rows");
      return nullptr;
    }
    auto* result = new (memory) rows(std::move(names), static_cast<unsigned char*>(out), layout_);
    result->start(procedure_);
    return result;
  }

  // Stands in when an item cannot be had at all.
  static procedure_item& broken() noexcept {
    static procedure_item item(procedure::file_entries, "blobdepot_udr: no memory for the procedure");
    return item;
  }

 private:
  procedure procedure_;
  const char* problem_;
  layout layout_;
};

// ---- factories ------------------------------------------------------------

using procedure_factory = routine_factory<fb::IUdrProcedureFactoryImpl, procedure_item, procedure, shape>;

procedure_factory factories[] = {
    {procedure::file_entries, shapes[0], fit},
    {procedure::file_info, shapes[1], fit},
};

const procedure_entry entries[] = {{shapes[0].name, &factories[0]}, {shapes[1].name, &factories[1]}};

}  // namespace

std::span<const procedure_entry> procedure_table() noexcept { return entries; }

}  // namespace blobdepot::udr
