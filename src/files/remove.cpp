#include "files/files.h"

namespace blobdepot {

int delete_file(const path_names& path) noexcept {
  return on_either_name(path, [](const path_char* name) noexcept { return platform::remove_file(name); });
}

}  // namespace blobdepot
