/*
 * Resolves the module's five exports into a module_exports record, and keeps one loaded copy of
 * the module under test for the whole run.
 */
#include "support/module.h"

#include <cstdio>
#include <cstdlib>

namespace support {

#ifdef BLOBDEPOT_MODULE_NAME
std::string module_path = BLOBDEPOT_MODULE_NAME;
#else
std::string module_path = "blobdepot";
#endif

namespace {

template <typename F>
bool find(const std::string& path, const char* name, F& out, std::string& error) {
  // Casts the untyped export to the field's function pointer type.
  out = reinterpret_cast<F>(module_symbol(path, name, error));
  return out != nullptr;
}

}  // namespace

bool load_module(const std::string& path, module_exports& out, std::string& error) {
  // Stops at the first export that cannot be found, so `error` names that one and the later fields
  // stay as they were.
  return find(path, "version", out.version, error) && find(path, "file_store", out.file_store, error) &&
         find(path, "file_load", out.file_load, error) && find(path, "file_remove", out.file_remove, error) &&
         find(path, "file_list", out.file_list, error);
}

bool module_has_symbol(const std::string& path, const char* name) {
  std::string error;
  return module_symbol(path, name, error) != nullptr;
}

const module_exports& built_module() {
  // Initialized once per process; a failure prints the reason and aborts, so callers never see a
  // partial record.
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
