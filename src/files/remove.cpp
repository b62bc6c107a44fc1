#include <cerrno>

#include "files/access_beneath.h"
#include "files/access_policy.h"
#include "files/files.h"

namespace blobdepot {

int delete_file(const path_names& path) noexcept {
  access::policy_ref policy;
  access::placement at;
  if (int error = access::place_path(path.path, policy, at)) return error;
  if (at.kind == access::placement::beneath) return access::remove_beneath(at.root, at.rest);
  return on_either_name(path, [](const path_char* name) noexcept { return platform::remove_file(name); });
}

}  // namespace blobdepot
