// Loads the built module as the server does and finds its exports by name.
#pragma once

#include <string>

#include "host/records.h"

namespace module {

using blobdepot::BLOBCALLBACK;
using blobdepot::PARAMDSC;

struct exports {
  int (*version)();
  int (*file_store)(BLOBCALLBACK*, PARAMDSC*);
  void (*file_load)(PARAMDSC*, BLOBCALLBACK*);
  int (*file_remove)(PARAMDSC*);
  void (*file_list)(PARAMDSC*, BLOBCALLBACK*);
};

// The module's path: the first command-line argument, or its bare name.
extern std::string module_path;

// Loads the module once; aborts the test run when it cannot be loaded.
const exports& get();

// Whether the module exports a symbol of this name.
bool has_symbol(const char* name);

}  // namespace module
