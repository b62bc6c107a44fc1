#include "files/files.h"

namespace blobdepot {

bool delete_file(const path_names& path) noexcept {
  const int error = platform::remove_file(path.unicode);
  if (error == 0) return true;
  // The raw spelling is a second name, not a second chance: a file that
  // exists under the first and refused stays the answer.
  return second_name_applies(path, error) && platform::remove_file_raw(path.raw) == 0;
}

}  // namespace blobdepot
