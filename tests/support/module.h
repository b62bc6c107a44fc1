// The built module loaded as the server loads it, its exports found by name.
// Shared by the suites that call the real library and by the benchmarks.
#pragma once

#include <string>

#include "host/records.h"
#include "support/library.h"

namespace support {

using blobdepot::BLOBCALLBACK;
using blobdepot::PARAMDSC;

struct module_exports {
  int (*version)();
  int (*file_store)(BLOBCALLBACK*, PARAMDSC*);
  void (*file_load)(PARAMDSC*, BLOBCALLBACK*);
  int (*file_remove)(PARAMDSC*);
  void (*file_list)(PARAMDSC*, BLOBCALLBACK*);
};

// Loads the module at `path` (kept loaded for the life of the process) and
// finds the five exports; false, with the reason in `error`, when the
// module cannot be loaded or lacks one of them.
bool load_module(const std::string& path, module_exports& out, std::string& error);

// Whether the module loaded from `path` exports a symbol of this name.
bool module_has_symbol(const std::string& path, const char* name);

// ---- the module under test ---------------------------------------------
// Its path: set by the suite's main from the first command-line argument,
// else the name the build gave it.
extern std::string module_path;

// Loads the module under test once; aborts the run when it cannot.
const module_exports& built_module();

}  // namespace support
