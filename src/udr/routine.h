// What every routine of the module shares: its factory, which checks the
// declaration at setup() and hands out the routine's one item, and the
// item, which runs the routine inside the error boundary.
//
// A routine is a class with
//   name       the entry point after '!' in EXTERNAL NAME
//   usage      what it takes and returns, for a declaration with other counts
//   inputs     its parameters, and outputs, its results or columns, as fields
//   in, out    their layouts: lay_out(inputs), lay_out(outputs)
// and, for a function, `static void execute(const call&)`; for a procedure,
// `static fb::IExternalResultSet* open(const call&)`.
//
// The items keep nothing between calls (the messages' layouts are known
// from the fields), so each routine has its items made with the module (a
// procedure one for each layout of its rows): newItem never allocates, never
// fails, and never hands the engine an item that a failed allocation left
// broken for the rest of an attachment.
#pragma once

#include <new>
#include <utility>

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

// The layout of a routine's outputs where their times are declared WITH
// TIME ZONE.
template <typename Routine>
inline constexpr auto out_zoned = lay_out(zoned(Routine::outputs));

template <typename Routine>
void setup_routine(status_type* status, fb::IRoutineMetadata* metadata, fb::IMetadataBuilder* in_builder,
                   fb::IMetadataBuilder* out_builder) noexcept {
  boundary(status, [&] {
    fit(status, Routine::name, Routine::usage, Routine::inputs, Routine::in.at, Routine::outputs, Routine::out.at,
        out_zoned<Routine>.at, metadata, in_builder, out_builder);
  });
}

template <typename Routine>
class function_item final : public fb::IExternalFunctionImpl<function_item<Routine>, status_type> {
 public:
  // The item is the module's, not the attachment's.
  void dispose() override {}
  void getCharSet(status_type*, fb::IExternalContext*, char*, unsigned) override {}
  void execute(status_type* status, fb::IExternalContext* context, void* in, void* out) override {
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
    setup_routine<Routine>(status, metadata, in_builder, out_builder);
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
    setup_routine<Routine>(status, metadata, in_builder, out_builder);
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
