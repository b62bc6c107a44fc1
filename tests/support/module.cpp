#include "support/module.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace support {

#ifdef BLOBDEPOT_MODULE_NAME
std::string module_path = BLOBDEPOT_MODULE_NAME;
#else
std::string module_path = "blobdepot";
#endif

namespace {

// Never unloaded: the process may hold pointers into it until it ends.
void* open_library(const std::string& path, std::string& error) {
#if defined(_WIN32)
  void* h = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
  if (h == nullptr) error = "cannot load " + path + ": error " + std::to_string(GetLastError());
#else
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) error = "cannot load " + path + ": " + dlerror();
#endif
  return h;
}

void* symbol(void* library, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

template <typename F>
bool find(void* library, const char* name, F& out, std::string& error) {
  out = reinterpret_cast<F>(symbol(library, name));
  if (out == nullptr) error = std::string("the module lacks ") + name;
  return out != nullptr;
}

}  // namespace

bool load_module(const std::string& path, module_exports& out, std::string& error) {
  void* library = open_library(path, error);
  return library != nullptr && find(library, "version", out.version, error) &&
         find(library, "file_store", out.file_store, error) &&
         find(library, "file_load", out.file_load, error) &&
         find(library, "file_remove", out.file_remove, error) &&
         find(library, "file_list", out.file_list, error);
}

bool module_has_symbol(const std::string& path, const char* name) {
  std::string error;
  void* library = open_library(path, error);
  return library != nullptr && symbol(library, name) != nullptr;
}

const module_exports& built_module() {
  static const module_exports exports = [] {
    module_exports e{};
    std::string error;
    if (!load_module(module_path, e, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    return e;
  }();
  return exports;
}

}  // namespace support
