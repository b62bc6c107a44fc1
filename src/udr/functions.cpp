#include "udr/routines.h"

#include <cerrno>
#include <cstring>

#include "files/files.h"
#include "files/names.h"
#include "listing/listing.h"
#include "platform/heap.h"
#include "udr/blobs.h"
#include "udr/factory.h"
#include "udr/messages.h"

namespace blobdepot::udr {
namespace {

// ---- declarations ---------------------------------------------------------

enum class value { path, blob, integer };

// What a function takes and returns, in the legacy declarations' order.
struct shape {
  const char* name;
  unsigned inputs;
  value input[2];
  value output;
  // Why a declaration that does not fit is refused (static text).
  const char* refusal;
};

enum class function { version, file_store, file_load, file_remove, file_list };

constexpr shape shapes[] = {
    {"version", 0, {}, value::integer,
     "blobdepot_udr!version takes no argument and returns INTEGER (see sql/udr/declare.sql)"},
    {"file_store", 2, {value::blob, value::path}, value::integer,
     "blobdepot_udr!file_store takes (BLOB, path text) and returns INTEGER (see sql/udr/declare.sql)"},
    {"file_load", 1, {value::path}, value::blob,
     "blobdepot_udr!file_load takes (path text) and returns BLOB (see sql/udr/declare.sql)"},
    {"file_remove", 1, {value::path}, value::integer,
     "blobdepot_udr!file_remove takes (path text) and returns INTEGER (see sql/udr/declare.sql)"},
    {"file_list", 1, {value::path}, value::blob,
     "blobdepot_udr!file_list takes (path text) and returns BLOB (see sql/udr/declare.sql)"},
};

// Blobs are taken as declared: true for a BLOB field, else the refusal.
bool is_blob(const shape& s, status_type* status, fb::IMessageMetadata* message, unsigned i) {
  const unsigned type = message->getType(status, i);
  if (failed(status)) return false;
  if ((type & ~1u) == SQL_BLOB) return true;  // the low bit: nullable
  raise(status, s.refusal);
  return false;
}

// Checks the declared messages against the shape and asks the engine, through
// the builders, for the message format that execute() reads: any text or
// number converted to the path, results as INTEGER. False, with the error in
// `status`, when the declaration cannot fit.
bool fit(const shape& s, status_type* status, fb::IMessageMetadata* in, fb::IMessageMetadata* out,
         fb::IMetadataBuilder* in_builder, fb::IMetadataBuilder* out_builder) {
  if (!has_counts(status, in, out, s.inputs, 1, s.refusal)) return false;
  for (unsigned i = 0; i < s.inputs; ++i) {
    if (!(s.input[i] == value::blob ? is_blob(s, status, in, i) : set_path(status, in_builder, i))) return false;
  }
  if (s.output == value::blob) return is_blob(s, status, out, 0);
  return set_fixed(status, out_builder, 0, SQL_LONG, sizeof(ISC_LONG));
}

// ---- messages -------------------------------------------------------------

struct layout {
  slot input[2];
  slot output;
};

void put_integer(unsigned char* message, const slot& at, ISC_LONG v) noexcept { put_value(message, at, v); }

void put_blob(unsigned char* message, const slot& at, const ISC_QUAD* id) noexcept {
  if (id == nullptr) {
    set_null(message, at, true);
    return;
  }
  put_value(message, at, *id);
}

// ---- the functions --------------------------------------------------------

constexpr ISC_LONG unusable = -1;

class function_item final : public fb::IExternalFunctionImpl<function_item, status_type> {
 public:
  explicit function_item(function f, const char* problem = nullptr) noexcept : function_(f), problem_(problem) {}

  // Reads the message layout from the routine's metadata, in the format
  // that setup() asked for. Nothing may fail here (the engine leaves the
  // caller's transaction unusable): a problem is kept for execute().
  void prepare(status_type* status, fb::IRoutineMetadata* metadata) noexcept;

  void dispose() override {
    if (this == &broken()) return;
    this->~function_item();
    platform::heap_free(this);
  }

  void getCharSet(status_type*, fb::IExternalContext*, char*, unsigned) override {}

  void execute(status_type* status, fb::IExternalContext* context, void* in, void* out) override;

  // Stands in when an item cannot be had at all.
  static function_item& broken() noexcept {
    static function_item item(function::version, "blobdepot_udr: no memory for the function");
    return item;
  }

 private:
  void run(status_type* status, fb::IExternalContext* context, const unsigned char* in, unsigned char* out);

  function function_;
  layout layout_;
  const char* problem_;
};

void function_item::prepare(status_type* status, fb::IRoutineMetadata* metadata) noexcept {
  const shape& s = shapes[static_cast<int>(function_)];
  problem_ = prepare_formats(status, metadata, fit, s, std::span(layout_.input, s.inputs),
                             std::span(&layout_.output, 1));
}

void function_item::execute(status_type* status, fb::IExternalContext* context, void* in, void* out) {
  if (problem_ != nullptr) {
    raise(status, problem_);
    return;
  }
  try {
    run(status, context, static_cast<const unsigned char*>(in), static_cast<unsigned char*>(out));
  } catch (const engine_failure&) {
    if (!failed(status)) raise(status, "blobdepot_udr: the engine failed a blob call");
  }
}

void function_item::run(status_type* status, fb::IExternalContext* context, const unsigned char* in,
                        unsigned char* out) {
  const slot& result = layout_.output;
  switch (function_) {
    case function::version:
      put_integer(out, result, 2);
      return;

    case function::file_remove: {
      bool no_memory;
      const owned_names names = names_of(in, layout_.input[0], true, no_memory);
      put_integer(out, result, names.usable() && delete_file(names.view()) ? 0 : unusable);
      return;
    }

    case function::file_store: {
      bool no_memory;
      owned_names names = names_of(in, layout_.input[1], false, no_memory);
      // As the legacy module: no memory for the path is ENOMEM.
      if (no_memory) {
        put_integer(out, result, ENOMEM);
        return;
      }
      if (!names.usable() || is_null(in, layout_.input[0])) {
        put_integer(out, result, unusable);
        return;
      }
      ISC_QUAD id;
      std::memcpy(&id, in + layout_.input[0].offset, sizeof id);
      held<fb::IAttachment> attachment(context->getAttachment(status));
      if (failed(status)) return;
      held<fb::ITransaction> transaction(context->getTransaction(status));
      if (failed(status)) return;
      held<fb::IBlob> blob(attachment->openBlob(status, transaction.get(), &id, 0, nullptr));
      if (failed(status)) return;
      blob_source source(status, blob.get());
      const int stored = store_file(names.unicode.get(), names.length, source);
      blob->close(status);
      if (failed(status)) return;
      blob.forget();
      put_integer(out, result, stored);
      return;
    }

    case function::file_load:
    case function::file_list: {
      const bool load = function_ == function::file_load;
      bool no_memory;
      const owned_names names = names_of(in, layout_.input[0], load, no_memory);
      if (!names.usable()) {
        put_blob(out, result, nullptr);
        return;
      }
      blob_sink sink(status, context);
      const outcome made = load ? load_file(names.view(), sink) : list_directory(names.unicode.get(), sink);
      if (made == outcome::null) {
        put_blob(out, result, nullptr);
        return;
      }
      ISC_QUAD id;
      if (!sink.finish(id)) return;
      put_blob(out, result, &id);
      return;
    }
  }
}

// ---- factories ------------------------------------------------------------

using function_factory = routine_factory<fb::IUdrFunctionFactoryImpl, function_item, function, shape>;

function_factory factories[] = {
    {function::version, shapes[0], fit},
    {function::file_store, shapes[1], fit},
    {function::file_load, shapes[2], fit},
    {function::file_remove, shapes[3], fit},
    {function::file_list, shapes[4], fit},
};

const function_entry entries[] = {
    {shapes[0].name, &factories[0]}, {shapes[1].name, &factories[1]}, {shapes[2].name, &factories[2]},
    {shapes[3].name, &factories[3]}, {shapes[4].name, &factories[4]},
};

}  // namespace

std::span<const function_entry> function_table() noexcept { return entries; }

}  // namespace blobdepot::udr
