// What the C++ runtime linked into a server module gives back when the
// module is unloaded (Linux; see blobdepot_server_module in CMakeLists.txt).
//
// libstdc++, linked in statically, allocates its emergency exception pool
// (72,704 bytes on x86-64) in a static constructor and frees it only in
// __gnu_cxx::__freeres, which nothing calls at dlclose: Firebird unloads the
// legacy module when a database's last attachment detaches, and each cycle
// lost the pool. __freeres is libstdc++'s own entry for this (exported by
// the shared library as CXXABI_1.3.10). Calling it at unload is safe: no
// code of the module runs after its destructors, so no exception the module
// allocated can still be alive.
#include <version>

#if defined(__GLIBCXX__)

namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {

struct runtime_release {
  ~runtime_release() { __gnu_cxx::__freeres(); }
} release;

}  // namespace

#endif
