#include "udr/functions.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "files/files.h"
#include "files/names.h"
#include "listing/listing.h"
#include "platform/heap.h"
#include "udr/blobs.h"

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

// Paths arrive as the caller's bytes: CHARACTER SET NONE takes any text
// without transliteration, up to the longest VARCHAR of single bytes.
constexpr unsigned path_bytes = 32765;
constexpr unsigned charset_none = 0;

unsigned base_type(unsigned type) noexcept { return type & ~1u; }

// Checks the declared messages against the shape and asks the engine, through
// the builders, for the message format that execute() reads: any text or
// number converted to the path, results as INTEGER. False, with the error in
// `status`, when the declaration cannot fit.
bool fit(const shape& s, status_type* status, fb::IMessageMetadata* in, fb::IMessageMetadata* out,
         fb::IMetadataBuilder* in_builder, fb::IMetadataBuilder* out_builder) {
  const unsigned inputs = in->getCount(status);
  if (failed(status)) return false;
  const unsigned outputs = out->getCount(status);
  if (failed(status)) return false;
  if (inputs != s.inputs || outputs != 1) {
    raise(status, s.refusal);
    return false;
  }
  for (unsigned i = 0; i < s.inputs; ++i) {
    if (s.input[i] == value::blob) {
      const unsigned type = in->getType(status, i);
      if (failed(status)) return false;
      if (base_type(type) != SQL_BLOB) {
        raise(status, s.refusal);
        return false;
      }
      continue;
    }
    in_builder->setType(status, i, SQL_VARYING);
    if (!failed(status)) in_builder->setSubType(status, i, 0);
    if (!failed(status)) in_builder->setCharSet(status, i, charset_none);
    if (!failed(status)) in_builder->setLength(status, i, path_bytes);
    if (!failed(status)) in_builder->setScale(status, i, 0);
    if (failed(status)) return false;
  }
  if (s.output == value::blob) {
    const unsigned type = out->getType(status, 0);
    if (failed(status)) return false;
    if (base_type(type) != SQL_BLOB) {
      raise(status, s.refusal);
      return false;
    }
  } else {
    out_builder->setType(status, 0, SQL_LONG);
    if (!failed(status)) out_builder->setScale(status, 0, 0);
    if (!failed(status)) out_builder->setLength(status, 0, sizeof(ISC_LONG));
    if (failed(status)) return false;
  }
  return true;
}

// ---- messages -------------------------------------------------------------

struct slot {
  unsigned offset = 0;
  unsigned null_offset = 0;
};

struct layout {
  slot input[2];
  slot output;
};

bool is_null(const unsigned char* message, const slot& at) noexcept {
  short flag;
  std::memcpy(&flag, message + at.null_offset, sizeof flag);
  return flag != 0;
}

void set_null(unsigned char* message, const slot& at, bool null) noexcept {
  const short flag = null ? -1 : 0;
  std::memcpy(message + at.null_offset, &flag, sizeof flag);
}

void put_integer(unsigned char* message, const slot& at, ISC_LONG v) noexcept {
  std::memcpy(message + at.offset, &v, sizeof v);
  set_null(message, at, false);
}

void put_blob(unsigned char* message, const slot& at, const ISC_QUAD* id) noexcept {
  if (id == nullptr) {
    set_null(message, at, true);
    return;
  }
  std::memcpy(message + at.offset, id, sizeof *id);
  set_null(message, at, false);
}

// The path's bytes; null for SQL NULL.
const char* path_of(const unsigned char* message, const slot& at, std::size_t& count) noexcept {
  if (is_null(message, at)) return nullptr;
  unsigned short length;
  std::memcpy(&length, message + at.offset, sizeof length);
  count = length;
  return reinterpret_cast<const char*>(message + at.offset + sizeof length);
}

// The names of a path; unusable when absent or empty, or when memory ran
// out (`no_memory` set).
owned_names names_of(const unsigned char* message, const slot& at, bool keep_raw, bool& no_memory) noexcept {
  no_memory = false;
  std::size_t count = 0;
  const char* bytes = path_of(message, at, count);
  if (bytes == nullptr || count == 0) return {};
  return decode_names(bytes, count, keep_raw, no_memory);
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
  problem_ = "blobdepot_udr: the engine gave no usable message format";
  held<fb::IMessageMetadata> in(metadata->getInputMetadata(status));
  if (failed(status)) return;
  held<fb::IMessageMetadata> out(metadata->getOutputMetadata(status));
  if (failed(status)) return;
  held<fb::IMetadataBuilder> in_builder(in->getBuilder(status));
  if (failed(status)) return;
  held<fb::IMetadataBuilder> out_builder(out->getBuilder(status));
  if (failed(status)) return;
  if (!fit(s, status, in.get(), out.get(), in_builder.get(), out_builder.get())) {
    problem_ = s.refusal;
    return;
  }
  held<fb::IMessageMetadata> in_format(in_builder->getMetadata(status));
  if (failed(status)) return;
  held<fb::IMessageMetadata> out_format(out_builder->getMetadata(status));
  if (failed(status)) return;
  for (unsigned i = 0; i < s.inputs; ++i) {
    layout_.input[i].offset = in_format->getOffset(status, i);
    layout_.input[i].null_offset = in_format->getNullOffset(status, i);
  }
  layout_.output.offset = out_format->getOffset(status, 0);
  layout_.output.null_offset = out_format->getNullOffset(status, 0);
  if (failed(status)) return;
  problem_ = nullptr;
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

class function_factory final : public fb::IUdrFunctionFactoryImpl<function_factory, status_type> {
 public:
  explicit function_factory(function f) noexcept : function_(f) {}

  // The factories are static: the engine's dispose has nothing to free.
  void dispose() override {}

  // Runs at CREATE FUNCTION (an error here refuses the statement) and when
  // the engine loads the declaration.
  void setup(status_type* status, fb::IExternalContext*, fb::IRoutineMetadata* metadata,
             fb::IMetadataBuilder* in_builder, fb::IMetadataBuilder* out_builder) override {
    held<fb::IMessageMetadata> in(metadata->getInputMetadata(status));
    if (failed(status)) return;
    held<fb::IMessageMetadata> out(metadata->getOutputMetadata(status));
    if (failed(status)) return;
    fit(shapes[static_cast<int>(function_)], status, in.get(), out.get(), in_builder, out_builder);
  }

  fb::IExternalFunction* newItem(status_type* status, fb::IExternalContext*, fb::IRoutineMetadata* metadata) override {
    void* memory = platform::heap_alloc(sizeof(function_item));
    if (memory == nullptr) return &function_item::broken();
    auto* item = new (memory) function_item(function_);
    item->prepare(status, metadata);
    status->init();
    return item;
  }

 private:
  function function_;
};

function_factory factories[] = {
    function_factory(function::version),     function_factory(function::file_store),
    function_factory(function::file_load),   function_factory(function::file_remove),
    function_factory(function::file_list),
};

const function_entry entries[] = {
    {shapes[0].name, &factories[0]}, {shapes[1].name, &factories[1]}, {shapes[2].name, &factories[2]},
    {shapes[3].name, &factories[3]}, {shapes[4].name, &factories[4]},
};

}  // namespace

const function_entry* function_table(std::size_t& count) noexcept {
  count = sizeof entries / sizeof entries[0];
  return entries;
}

}  // namespace blobdepot::udr
