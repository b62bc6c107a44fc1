/*
 * Loads a module by path with the platform's loader and looks up one export, reporting in `error`
 * why when either step fails.
 */
#include "support/library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace support {

// Never unloaded: the process may hold pointers into it until it ends.
void* module_symbol(const std::string& path, const char* name, std::string& error) {
#if defined(_WIN32)
  const HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) {
    error = "cannot load " + path + ": error " + std::to_string(GetLastError());
    return nullptr;
  }
  void* found = reinterpret_cast<void*>(GetProcAddress(library, name));
#else
  // All the module's symbols are resolved at once, so an unresolved reference fails here rather
  // than at a later call.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    error = "cannot load " + path + ": " + dlerror();
    return nullptr;
  }
  void* found = dlsym(library, name);
#endif
  // `error` is written only on failure; a success leaves it as it was.
  if (found == nullptr) error = path + " lacks " + name;
  return found;
}

}  // namespace support
