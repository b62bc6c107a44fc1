#include <cerrno>

#include "files/access_policy.h"
#include "files/files.h"
#include "files/gather.h"
#include "platform/owned.h"

namespace blobdepot {

int store_file(const path_names& path, segment_source& source) {
  // The buffer comes first: running out of memory must leave the file
  // system as it was, not an existing file emptied.
  gather_buffer buffer(source);
  if (!buffer) return ENOMEM;

  // Nothing is made for a path outside the roots, not even a folder.
  access::policy_ref policy;
  access::placed at;
  if (int error = access::place_path(path, access::intent::write, policy, at)) return error;

  const int chain = make_parents(at.first(), path);

  platform::unique_file file;
  if (int error = open_written(at.first(), platform::open_mode::write, chain, file.out())) return error;
  if (int error = buffer.pour(source, file.get(), true)) return error;
  return file.close();
}

}  // namespace blobdepot
