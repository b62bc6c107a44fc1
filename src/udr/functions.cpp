#include "udr/functions.h"

#include <cerrno>

#include "files/files.h"
#include "listing/listing.h"
#include "udr/blobs.h"

namespace blobdepot::udr {
namespace {

// The legacy result of a function given no usable path or data.
constexpr ISC_LONG unusable = -1;

void put_integer(const call& c, const slot& at, ISC_LONG value) noexcept { put_value(c.out, at, value); }

// A blob filled by `fill` (0, or why there is no result) as the result,
// NULL when there is none.
template <typename Fill>
void put_blob(const call& c, const slot& at, const path_text& path, bool keep_second, Fill fill) {
  owned_names names;
  names_of(path, keep_second, names);
  set_null(c.out, at, true);
  if (!names.usable()) return;
  blob_sink sink(c.status, c.context);
  if (fill(names.view(), sink) != 0) return;
  put_value(c.out, at, sink.finish());
}

}  // namespace

void version_function::execute(const call& c) { put_integer(c, out.at[0], 2); }

void file_store_function::execute(const call& c) {
  owned_names names;
  // As the legacy module: no memory for the path is ENOMEM.
  if (const int error = names_of(path_of(c.in, in.at[1]), false, names)) return put_integer(c, out.at[0], error);
  if (!names.usable() || is_null(c.in, in.at[0])) return put_integer(c, out.at[0], unusable);
  blob_source source(c.status, c.context, get_value<ISC_QUAD>(c.in, in.at[0]));
  const int stored = store_file(names.view(), source);
  source.close();
  put_integer(c, out.at[0], stored);
}

void file_load_function::execute(const call& c) {
  put_blob(c, out.at[0], path_of(c.in, in.at[0]), true,
           [](const path_names& path, segment_sink& sink) { return load_file(path, sink); });
}

void file_remove_function::execute(const call& c) {
  owned_names names;
  names_of(path_of(c.in, in.at[0]), true, names);
  put_integer(c, out.at[0], names.usable() && delete_file(names.view()) == 0 ? 0 : unusable);
}

void file_list_function::execute(const call& c) {
  put_blob(c, out.at[0], path_of(c.in, in.at[0]), false,
           [](const path_names& path, segment_sink& sink) { return list_directory(path.path, sink); });
}

}  // namespace blobdepot::udr
