// The module's one export: the UDR engine calls it once after loading the
// module, and it registers every routine of the table.
#include "udr/routines.h"

namespace {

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

extern "C" FB_DLL_EXPORT FB_BOOLEAN* firebird_udr_plugin(Firebird::IStatus* status, FB_BOOLEAN* their_unload_flag,
                                                         Firebird::IUdrPlugin* plugin) {
  using namespace blobdepot::udr;
  status_type checked(status);
  for (const function_entry& f : function_table()) {
    if (failed(&checked)) break;
    plugin->registerFunction(&checked, f.name, f.factory);
  }
  for (const procedure_entry& p : procedure_table()) {
    if (failed(&checked)) break;
    plugin->registerProcedure(&checked, p.name, p.factory);
  }
  return unload.watch(their_unload_flag);
}
