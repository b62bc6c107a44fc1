#include <cerrno>

#include "files/access_beneath.h"
#include "files/access_policy.h"
#include "files/files.h"

namespace blobdepot {

int delete_file(const path_names& path) noexcept {
  access::policy_ref policy;
  if (int error = access::module_policy(policy)) return error;
  const access::placement at = policy->place(path.path);
  if (at.kind == access::placement::beneath) return access::remove_beneath(at.root, at.rest);
  if (at.kind == access::placement::refused) return EPERM;
  return on_either_name(path, [](const path_char* name) noexcept { return platform::remove_file(name); });
}

}  // namespace blobdepot
