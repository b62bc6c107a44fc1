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

// A function that writes a blob to a file, with the legacy results: ENOMEM
// for no memory for the path, -1 for no usable path or data.
template <typename Write>
void put_written(const call& c, const slot& data, const slot& path, const slot& result_at, Write write) {
  owned_names names;
  if (const int error = names_of(path_of(c.in, path), false, names)) return put_integer(c, result_at, error);
  if (!names.usable() || is_null(c.in, data)) return put_integer(c, result_at, unusable);
  blob_source source(c.status, c.context, get_value<ISC_QUAD>(c.in, data));
  const int written = write(names.view(), source);
  // A file written whole (a replacement renamed) is reported so, whatever
  // the engine says at the blob's close (a shutdown under way).
  if (written == 0) {
    source.close_after_success();
  } else {
    source.close();
  }
  put_integer(c, result_at, written);
}

}  // namespace

void version_function::execute(const call& c) { put_integer(c, out(0), 2); }

void file_store_function::execute(const call& c) {
  put_written(c, in(0), in(1), out(0),
              [](const path_names& path, segment_source& source) { return store_file(path, source); });
}

void file_load_function::execute(const call& c) {
  put_blob(c, out(0), path_of(c.in, in(0)), true,
           [](const path_names& path, segment_sink& sink) { return load_file(path, sink); });
}

void file_remove_function::execute(const call& c) {
  owned_names names;
  names_of(path_of(c.in, in(0)), true, names);
  put_integer(c, out(0), names.usable() && remove_file(names.view()) == 0 ? 0 : unusable);
}

void file_list_function::execute(const call& c) {
  put_blob(c, out(0), path_of(c.in, in(0)), false,
           [](const path_names& path, segment_sink& sink) { return list_folder(path.path, sink); });
}

void file_move_function::execute(const call& c) {
  owned_names from, to;
  const slot& result = out(0);
  // NULL for replace is taken as false: nothing is replaced unasked.
  if (const int error = names_of(path_of(c.in, in(0)), true, from)) return put_integer(c, result, error);
  if (const int error = names_of(path_of(c.in, in(1)), false, to)) return put_integer(c, result, error);
  if (!from.usable() || !to.usable()) return put_integer(c, result, unusable);
  const bool replace = !is_null(c.in, in(2)) && get_value<FB_BOOLEAN>(c.in, in(2)) != FB_FALSE;
  put_integer(c, result, move_file(from.view(), to.view(), replace));
}

void file_append_function::execute(const call& c) {
  put_written(c, in(0), in(1), out(0),
              [](const path_names& path, segment_source& source) { return append_file(path, source); });
}

void file_replace_function::execute(const call& c) {
  put_written(c, in(0), in(1), out(0),
              [](const path_names& path, segment_source& source) { return replace_file(path, source); });
}

void file_load_part_function::execute(const call& c) {
  const bool no_offset = is_null(c.in, in(1));
  const ISC_INT64 offset = no_offset ? 0 : get_value<ISC_INT64>(c.in, in(1));
  const bool to_end = is_null(c.in, in(2));
  const ISC_INT64 length = to_end ? 0 : get_value<ISC_INT64>(c.in, in(2));
  // A NULL or negative offset, or a negative length, gives NULL.
  if (no_offset || offset < 0 || length < 0) return set_null(c.out, out(0), true);
  const std::uint64_t count = to_end ? to_the_end : static_cast<std::uint64_t>(length);
  put_blob(c, out(0), path_of(c.in, in(0)), true, [&](const path_names& path, segment_sink& sink) {
    return load_file_part(path, static_cast<std::uint64_t>(offset), count, sink);
  });
}

}  // namespace blobdepot::udr
