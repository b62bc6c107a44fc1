#include <cerrno>

#include "files/access_beneath.h"
#include "files/access_policy.h"
#include "files/files.h"

namespace blobdepot {
namespace {

using platform::move_how;

// A folder is never moved over anything, whatever `replace` says: on
// Linux a rename would replace an empty folder standing at the target.
move_how how_for(const platform::file_status& source, bool replace) noexcept {
  if (source.kind == platform::file_kind::directory) return move_how::keep;
  return replace ? move_how::replace : move_how::keep;
}

// What a move may carry: files and folders (a link is moved itself).
int movable(const platform::file_status& source) noexcept {
  return source.kind == platform::file_kind::regular || source.kind == platform::file_kind::directory
             ? 0
             : platform::refused_kind_error();
}

int move_by_name(const path_names& from, const path_names& to, const access::placement& at_to, bool replace) {
  platform::file_status status{};
  const path_char* source = from.path;
  int error = platform::query_status(source, status);
  if (error != 0 && from.second != nullptr && platform::names_nothing(error)) {
    source = from.second;
    error = platform::query_status(source, status);
  }
  if (error != 0) return error;
  if (int refused = movable(status)) return refused;
  const move_how how = how_for(status, replace);
  error = platform::move_path(source, to.path, how);
  if (error != ENOENT) return error;
  // The source stood a moment ago: a level of the target is missing.
  if (int chain = make_parents(at_to, to)) return chain;
  return platform::move_path(source, to.path, how);
}

int move_beneath(const access::placement& at_from, const access::placement& at_to, const path_names& to,
                 bool replace) {
  platform::file_status status{};
  if (int error = platform::status_beneath(at_from.root, at_from.rest, status)) return error;
  if (int refused = movable(status)) return refused;
  platform::unique_folder from_parent, to_parent;
  std::size_t from_leaf = 0, to_leaf = 0;
  if (int error = platform::parent_open_beneath(at_from.root, at_from.rest, from_parent.out(), from_leaf))
    return error;
  int error = platform::parent_open_beneath(at_to.root, at_to.rest, to_parent.out(), to_leaf);
  if (error == ENOENT) {
    if (int chain = make_parents(at_to, to)) return chain;
    error = platform::parent_open_beneath(at_to.root, at_to.rest, to_parent.out(), to_leaf);
  }
  if (error != 0) return error;
  return platform::move_in(from_parent.get(), at_from.rest + from_leaf, to_parent.get(), at_to.rest + to_leaf,
                           how_for(status, replace));
}

}  // namespace

int move_file(const path_names& from, const path_names& to, bool replace) noexcept {
  access::policy_ref policy;
  if (int error = access::module_policy(policy)) return error;
  // Both ends must lie where the policy allows; nothing is made otherwise.
  const access::placement at_from = policy->place(from.path);
  const access::placement at_to = policy->place(to.path);
  if (at_from.kind == access::placement::refused || at_to.kind == access::placement::refused) return EPERM;
  if (at_from.kind != at_to.kind) return EPERM;
  if (at_from.kind == access::placement::beneath) return move_beneath(at_from, at_to, to, replace);
  return move_by_name(from, to, at_to, replace);
}

}  // namespace blobdepot
