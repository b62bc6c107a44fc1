/*
 * Opens the module under test once, by module_path, and resolves its exports by name, aborting the
 * run if either step fails. get() builds and keeps the table of five entry points, while
 * has_symbol only asks whether a name resolves. Because the first lookup fixes which file is
 * loaded, main sets module_path from its first argument before any test runs.
 */
#include "module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace module {

#ifdef BLOBDEPOT_MODULE_NAME
std::string module_path = BLOBDEPOT_MODULE_NAME;
#else
std::string module_path = "blobdepot";
#endif

namespace {

// The handle is static, so the module is loaded on the first call only and later changes to
// module_path have no effect; RTLD_LOCAL keeps its symbols out of lookups made for other modules.
void* handle() {
#if defined(_WIN32)
  static HMODULE h = LoadLibraryA(module_path.c_str());
#else
  static void* h = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  if (h == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", module_path.c_str());
    std::abort();
  }
  return reinterpret_cast<void*>(h);
}

void* symbol(const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle()), name));
#else
  return dlsym(handle(), name);
#endif
}

template <typename F>
F find(const char* name) {
  void* p = symbol(name);
  if (p == nullptr) {
    std::fprintf(stderr, "the module lacks %s\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(p);
}

}  // namespace

bool has_symbol(const char* name) { return symbol(name) != nullptr; }

const exports& get() {
  static const exports e{
      find<int (*)()>("version"),
      find<int (*)(BLOBCALLBACK*, PARAMDSC*)>("file_store"),
      find<void (*)(PARAMDSC*, BLOBCALLBACK*)>("file_load"),
      find<int (*)(PARAMDSC*)>("file_remove"),
      find<void (*)(PARAMDSC*, BLOBCALLBACK*)>("file_list"),
  };
  return e;
}

}  // namespace module

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) module::module_path = argv[1];
  return RUN_ALL_TESTS();
}
