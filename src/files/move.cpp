#include <cerrno>

#include "files/access_policy.h"
#include "files/files.h"

namespace blobdepot {
namespace {

using platform::move_how;

// A folder is never moved over anything, whatever `replace` says: on
// Linux a rename would replace an empty folder standing at the target.
move_how how_for(const platform::file_status& source, bool replace) noexcept {
  if (source.kind == platform::file_kind::folder) return move_how::keep;
  return replace ? move_how::replace : move_how::keep;
}

// What a move may carry: files and folders (a link is moved itself).
int movable(const platform::file_status& source) noexcept {
  return source.kind == platform::file_kind::regular || source.kind == platform::file_kind::folder
             ? 0
             : platform::refused_kind_error();
}

}  // namespace

int move_file(const path_names& from, const path_names& to, bool replace) noexcept {
  access::policy_ref policy;
  if (int error = access::module_policy(policy)) return error;
  // Both ends must lie where the policy allows; nothing is made otherwise.
  access::placed at_from, at_to;
  if (int error = policy->place(from.path, from.second, access::intent::write, at_from)) return error;
  if (int error = policy->place(to.path, nullptr, access::intent::write, at_to)) return error;

  platform::file_status status{};
  std::size_t used = 0;
  if (int error = at_from.either(
          [&status](const platform::spot& name) noexcept { return platform::query_status(name, status); }, &used))
    return error;
  if (int refused = movable(status)) return refused;
  const platform::spot& source = at_from.names[used];
  const move_how how = how_for(status, replace);
  const int error = platform::move_path(source, at_to.first(), how);
  if (error == EEXIST || error == EINVAL) {
    // Onto itself (the same path, or another name of the same file): there
    // is nothing to move, whatever `replace` says.
    bool same = false;
    if (platform::same_entry(source, at_to.first(), same) == 0 && same) return 0;
  }
  if (error != ENOENT) return error;
  // The source stood a moment ago: a level of the target is missing. The
  // levels made for it go again when the move still fails.
  std::size_t made = 0;
  if (int chain = make_parents(at_to.first(), to, &made)) {
    unmake_parents(at_to.first(), to, made);
    return chain;
  }
  const int moved = platform::move_path(source, at_to.first(), how);
  if (moved != 0) unmake_parents(at_to.first(), to, made);
  return moved;
}

}  // namespace blobdepot
