// The module's export table: five functions with C linkage, found by the
// server by name. Each only forwards to its part of the library.
#include "host/frame.h"
#include "host/records.h"

#if defined(_WIN32)
#include "files/access_policy.h"
#endif

#if defined(_WIN32)
#define BLOBDEPOT_EXPORT  // exported through the module definition file
#else
#define BLOBDEPOT_EXPORT __attribute__((visibility("default")))
#endif

using blobdepot::BLOBCALLBACK;
using blobdepot::PARAMDSC;

extern "C" {

#if defined(_WIN32)
// The module's load and unload entry, and the image's entry point itself
// (no runtime runs before it). At FreeLibrary (reason 0, no reserved
// pointer) it gives back what blobdepot.conf made the module hold: Firebird
// unloads the module when a database's last attachment detaches. At process
// exit (reserved set) the other threads are gone mid-call: touch nothing.
// (BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID), spelled without the
// system's header: a 64-bit image has one calling convention.)
int DllMain(void*, unsigned long reason, void* reserved) {
  if (reason == 0 && reserved == nullptr) blobdepot::access::module_release();
  return 1;
}
#endif

BLOBDEPOT_EXPORT int version() { return 2; }

BLOBDEPOT_EXPORT int file_store(BLOBCALLBACK* input, PARAMDSC* path) {
  return blobdepot::file_store(input, path);
}

BLOBDEPOT_EXPORT void file_load(PARAMDSC* path, BLOBCALLBACK* result) {
  blobdepot::file_load(path, result);
}

BLOBDEPOT_EXPORT int file_remove(PARAMDSC* path) { return blobdepot::file_remove(path); }

BLOBDEPOT_EXPORT void file_list(PARAMDSC* path, BLOBCALLBACK* result) {
  blobdepot::file_list(path, result);
}

}  // extern "C"
