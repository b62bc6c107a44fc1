// The module's one export: the UDR engine calls it once after loading the
// module, and it registers every routine of the table below.
#include "files/access_policy.h"
#include "udr/functions.h"
#include "udr/procedures.h"

namespace blobdepot::udr {
namespace {

// One routine as the engine finds it: the name after '!' in EXTERNAL NAME,
// and its factory, made with the module.
struct registration {
  const char* name;
  fb::IUdrFunctionFactory* function;
  fb::IUdrProcedureFactory* procedure;
};

template <typename Routine>
inline function_factory<Routine> function_of{};
template <typename Routine>
inline procedure_factory<Routine> procedure_of{};

template <typename Routine>
registration function() noexcept {
  return {Routine::name, &function_of<Routine>, nullptr};
}
template <typename Routine>
registration procedure() noexcept {
  return {Routine::name, nullptr, &procedure_of<Routine>};
}

const registration routines[] = {
    function<version_function>(),
    function<file_store_function>(),
    function<file_load_function>(),
    function<file_remove_function>(),
    function<file_list_function>(),
    function<file_move_function>(),
    function<file_append_function>(),
    function<file_load_part_function>(),
    function<file_replace_function>(),
    procedure<file_entries_procedure>(),
    procedure<file_info_procedure>(),
    procedure<file_access_procedure>(),
};

// The engine reads this flag to learn whether the module is still loaded;
// it lives as long as the module does, so every call may rely on it.
class unload_signal {
 public:
  FB_BOOLEAN* watch(FB_BOOLEAN* theirs) noexcept {
    theirs_ = theirs;
    return &ours_;
  }
  ~unload_signal() {
    // Unloaded without the engine saying so first: tell it.
    if (theirs_ != nullptr && !ours_) *theirs_ = FB_TRUE;
  }

 private:
  FB_BOOLEAN ours_ = FB_FALSE;
  FB_BOOLEAN* theirs_ = nullptr;
};

unload_signal unload;

}  // namespace
}  // namespace blobdepot::udr

extern "C" FB_DLL_EXPORT FB_BOOLEAN* firebird_udr_plugin(Firebird::IStatus* status, FB_BOOLEAN* their_unload_flag,
                                                         Firebird::IUdrPlugin* plugin) {
  using namespace blobdepot::udr;
  // A server whose legacy functions are off has never run these without a
  // blobdepot.conf: without one, nothing is allowed.
  blobdepot::access::module_absent_means(blobdepot::access::access_mode::none);
  status_type checked(status);
  for (const registration& r : routines) {
    if (failed(&checked)) break;
    if (r.function != nullptr) {
      plugin->registerFunction(&checked, r.name, r.function);
    } else {
      plugin->registerProcedure(&checked, r.name, r.procedure);
    }
  }
  return unload.watch(their_unload_flag);
}
