/*
 * Removes a file once its path is placed for writing under the module's access policy, nothing
 * being removed when placing fails.
 */
#include "files/access_policy.h"
#include "files/files.h"

namespace blobdepot {

int remove_file(const path_names& path) noexcept {
  access::policy_ref policy;
  access::placed at;
  if (int error = access::place_path(path, access::intent::write, policy, at)) return error;
  // The second spelling is tried only where the first names nothing, so a refused file is never
  // stood in for by another.
  return at.either([](const platform::spot& name) noexcept { return platform::remove_file(name); });
}

}  // namespace blobdepot
