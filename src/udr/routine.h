// What every routine of the module shares: its factory, which checks the
// declaration at setup() and hands out the routine's one item, and the
// item, which runs the routine inside the error boundary.
//
// A routine is a class deriving from routine<itself>, with
//   name       the entry point after '!' in EXTERNAL NAME
//   inputs     its parameters, and outputs, its results or columns, as fields
// and, for a function, `static void execute(const call&)`; for a procedure,
// `static fb::IExternalResultSet* open(const call&)`. All else about its
// messages follows from the fields, here: their layouts, and what a
// declaration with other counts is told the routine takes and returns.
//
// The items keep nothing between calls (the messages' layouts are known
// from the fields), so each routine has its items made with the module (a
// procedure one for each layout of its rows): newItem never allocates, never
// fails, and never hands the engine an item that a failed allocation left
// broken for the rest of an attachment.
#pragma once

#include <array>
#include <cstddef>
#include <new>
#include <span>
#include <utility>

#include "files/access_policy.h"
#include "platform/heap.h"
#include "udr/interfaces.h"
#include "udr/messages.h"

namespace blobdepot::udr {

// One call of a routine.
struct call {
  status_type* status;
  fb::IExternalContext* context;
  const unsigned char* in;
  unsigned char* out;
  bool zoned;  // the times are declared WITH TIME ZONE: `out` is laid out as out_zoned<Routine>
};

// The layouts of a routine's messages, and of its outputs where their times
// are declared WITH TIME ZONE.
template <typename Routine>
inline constexpr auto in_of = lay_out(Routine::inputs);
template <typename Routine>
inline constexpr auto out_of = lay_out(Routine::outputs);
template <typename Routine>
inline constexpr auto out_zoned = lay_out(zoned(Routine::outputs));

// What a routine's code reads and writes its values at: the slot of a field
// by its place in the table. Immediate, so that a place the table lacks
// does not compile.
template <typename Routine>
struct routine {
  static consteval const slot& in(std::size_t i) { return in_of<Routine>.at.at(i); }
  static consteval const slot& out(std::size_t i) { return out_of<Routine>.at.at(i); }
};

enum class routine_kind { function, procedure };

// A value of a kind, as a usage text names it.
constexpr const char* word_of(field_kind kind) noexcept {
  switch (kind) {
    case field_kind::path:
      return "path text";
    case field_kind::blob:
      return "BLOB";
    case field_kind::integer:
      return "INTEGER";
    case field_kind::name:
      return "VARCHAR(255)";
    case field_kind::letter:
      return "CHAR(1)";
    case field_kind::size:
      return "BIGINT";
    case field_kind::timestamp:
    case field_kind::timestamp_zoned:
      return "TIMESTAMP";
    case field_kind::flag:
      return "BOOLEAN";
  }
  return "";
}

// What a routine takes and returns, written to `to` unless it is null; its
// length. A function "takes (BLOB, path text) and returns INTEGER", its one
// result by type; a procedure "takes (path text) and returns (name, kind,
// size, modified)", its columns by name.
constexpr std::size_t write_usage(char* to, std::span<const field> inputs, std::span<const field> outputs,
                                  routine_kind kind) noexcept {
  std::size_t n = 0;
  auto put = [&](const char* text, bool lower) {
    for (; *text != '\0'; ++text, ++n) {
      const char c = *text;
      if (to != nullptr) to[n] = lower ? platform::ascii_lower(c) : c;
    }
  };
  auto list = [&](std::span<const field> fields, bool by_name) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      put(i == 0 ? "(" : ", ", false);
      put(by_name ? fields[i].name : word_of(fields[i].kind), by_name);
    }
    put(")", false);
  };
  const bool function = kind == routine_kind::function;
  put("takes ", false);
  if (inputs.empty()) {
    put(function ? "no argument" : "nothing", false);
  } else {
    list(inputs, false);
  }
  put(" and returns ", false);
  if (function) {
    put(word_of(outputs[0].kind), false);
  } else {
    list(outputs, true);
  }
  return n;
}

template <typename Routine, routine_kind kind>
constexpr auto make_usage() noexcept {
  std::array<char, write_usage(nullptr, Routine::inputs, Routine::outputs, kind) + 1> text{};
  write_usage(text.data(), Routine::inputs, Routine::outputs, kind);
  return text;
}
template <typename Routine, routine_kind kind>
inline constexpr auto usage_of = make_usage<Routine, kind>();

template <typename Routine, routine_kind kind>
void setup_routine(status_type* status, fb::IRoutineMetadata* metadata, fb::IMetadataBuilder* in_builder,
                   fb::IMetadataBuilder* out_builder) noexcept {
  static_assert(kind == routine_kind::procedure || Routine::outputs.size() == 1, "a function gives one result");
  boundary(status, [&] {
    fit(status, Routine::name, usage_of<Routine, kind>.data(), Routine::inputs, in_of<Routine>.at, Routine::outputs,
        out_of<Routine>.at, out_zoned<Routine>.at, metadata, in_builder, out_builder);
  });
}

template <typename Routine>
class function_item final : public fb::IExternalFunctionImpl<function_item<Routine>, status_type> {
 public:
  // The item is the module's, not the attachment's.
  void dispose() override {}
  void getCharSet(status_type*, fb::IExternalContext*, char*, unsigned) override {}
  void execute(status_type* status, fb::IExternalContext* context, void* in, void* out) override {
    // The sections of blobdepot.conf are chosen by the calling database.
    const access::calling_database caller(context->getDatabaseName());
    boundary(status, [&] {
      Routine::execute(
          call{status, context, static_cast<const unsigned char*>(in), static_cast<unsigned char*>(out), false});
    });
  }
};

// How an item lays out its rows: as declared, WITH TIME ZONE, or not known
// because the engine could not describe the declaration when asked.
enum class row_times { plain, zoned, unknown };

template <typename Routine>
class procedure_item final : public fb::IExternalProcedureImpl<procedure_item<Routine>, status_type> {
 public:
  explicit procedure_item(row_times times) noexcept : times_(times) {}
  void dispose() override {}
  void getCharSet(status_type*, fb::IExternalContext*, char*, unsigned) override {}
  fb::IExternalResultSet* open(status_type* status, fb::IExternalContext* context, void* in, void* out) override {
    fb::IExternalResultSet* rows = nullptr;
    const access::calling_database caller(context->getDatabaseName());
    boundary(status, [&] {
      if (times_ == row_times::unknown) raise(status, "blobdepot_udr: the engine could not describe the columns");
      rows = Routine::open(call{status, context, static_cast<const unsigned char*>(in), static_cast<unsigned char*>(out),
                                times_ == row_times::zoned});
    });
    return rows;
  }

 private:
  row_times times_;
};

template <typename Routine>
class function_factory final : public fb::IUdrFunctionFactoryImpl<function_factory<Routine>, status_type> {
 public:
  void dispose() override {}
  // Runs at CREATE FUNCTION (an error here refuses the statement) and when
  // the engine loads the declaration.
  void setup(status_type* status, fb::IExternalContext*, fb::IRoutineMetadata* metadata,
             fb::IMetadataBuilder* in_builder, fb::IMetadataBuilder* out_builder) override {
    setup_routine<Routine, routine_kind::function>(status, metadata, in_builder, out_builder);
  }
  fb::IExternalFunction* newItem(status_type*, fb::IExternalContext*, fb::IRoutineMetadata*) override {
    return &item_;
  }

 private:
  function_item<Routine> item_;
};

template <typename Routine>
class procedure_factory final : public fb::IUdrProcedureFactoryImpl<procedure_factory<Routine>, status_type> {
 public:
  void dispose() override {}
  void setup(status_type* status, fb::IExternalContext*, fb::IRoutineMetadata* metadata,
             fb::IMetadataBuilder* in_builder, fb::IMetadataBuilder* out_builder) override {
    setup_routine<Routine, routine_kind::procedure>(status, metadata, in_builder, out_builder);
  }
  // The declaration's own layout of the rows: the engine describes it
  // without fail unless it is out of memory itself.
  fb::IExternalProcedure* newItem(status_type* status, fb::IExternalContext*, fb::IRoutineMetadata* metadata) override {
    const bool zones = declares_zones(status, metadata, Routine::outputs);
    if (failed(status)) {
      status->init();
      return &unknown_;
    }
    return zones ? &zoned_ : &plain_;
  }

 private:
  procedure_item<Routine> plain_{row_times::plain};
  procedure_item<Routine> zoned_{row_times::zoned};
  procedure_item<Routine> unknown_{row_times::unknown};
};

// The rows of one call of a procedure: `Rows` has
// `bool fetch(status_type*)`, which puts the next row into the output
// message or says there is none.
template <typename Rows>
class result_set final : public fb::IExternalResultSetImpl<result_set<Rows>, status_type> {
 public:
  template <typename... Args>
  explicit result_set(Args&&... args) noexcept : rows_(std::forward<Args>(args)...) {}

  Rows& rows() noexcept { return rows_; }

  FB_BOOLEAN fetch(status_type* status) override {
    bool row = false;
    boundary(status, [&] { row = rows_.fetch(status); });
    return row ? FB_TRUE : FB_FALSE;
  }
  void dispose() override {
    this->~result_set();
    platform::heap_free(this);
  }

 private:
  Rows rows_;
};

// A result set being made: disposed unless handed to the engine.
template <typename Rows>
class new_rows {
 public:
  template <typename... Args>
  new_rows(status_type* status, Args&&... args) {
    void* memory = platform::heap_alloc(sizeof(result_set<Rows>));
    // A result set is needed even for no rows: without one the engine
    // would take the procedure for one that returns a single row.
    if (memory == nullptr) raise(status, "blobdepot_udr: no memory for the procedure's rows");
    set_ = new (memory) result_set<Rows>(std::forward<Args>(args)...);
  }
  new_rows(const new_rows&) = delete;
  new_rows& operator=(const new_rows&) = delete;
  ~new_rows() {
    if (set_ != nullptr) set_->dispose();
  }
  Rows* operator->() const noexcept { return &set_->rows(); }
  fb::IExternalResultSet* release() noexcept { return std::exchange(set_, nullptr); }

 private:
  result_set<Rows>* set_ = nullptr;
};

}  // namespace blobdepot::udr
