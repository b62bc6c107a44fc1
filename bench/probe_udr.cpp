// A UDR module for the benchmark only (bench-e2e.sh declares it; no
// declaration script names it): what the engine itself costs a routine of
// this frame, apart from any file. `empty_blob` creates and closes an empty
// blob through the interfaces, as every load's result does; `call_only`
// returns a number, as version() does. Per call, their difference is the
// engine's price of a result blob, which the UDR module's loads pay and the
// legacy module's do not (the engine makes the legacy result blob itself).
#include "udr/blobs.h"
#include "udr/routine.h"

namespace blobdepot::udr {
namespace {

// CREATE FUNCTION empty_blob RETURNS BLOB
//   EXTERNAL NAME 'blobdepot_bench_probe!empty_blob' ENGINE UDR;
struct empty_blob_function : routine<empty_blob_function> {
  static constexpr const char* name = "empty_blob";
  static constexpr std::array<field, 0> inputs{};
  static constexpr std::array outputs{field{"RESULT", field_kind::blob}};
  static void execute(const call& c) {
    blob_sink sink(c.status, c.context);
    put_value(c.out, out(0), sink.finish());
  }
};

// CREATE FUNCTION call_only RETURNS INTEGER
//   EXTERNAL NAME 'blobdepot_bench_probe!call_only' ENGINE UDR;
struct call_only_function : routine<call_only_function> {
  static constexpr const char* name = "call_only";
  static constexpr std::array<field, 0> inputs{};
  static constexpr std::array outputs{field{"RESULT", field_kind::integer}};
  static void execute(const call& c) { put_value(c.out, out(0), ISC_LONG{0}); }
};

function_factory<empty_blob_function> empty_blob;
function_factory<call_only_function> call_only;
FB_BOOLEAN unloaded = FB_FALSE;

}  // namespace
}  // namespace blobdepot::udr

extern "C" FB_DLL_EXPORT FB_BOOLEAN* firebird_udr_plugin(Firebird::IStatus* status, FB_BOOLEAN*,
                                                         Firebird::IUdrPlugin* plugin) {
  using namespace blobdepot::udr;
  status_type checked(status);
  plugin->registerFunction(&checked, empty_blob_function::name, &empty_blob);
  if (!failed(&checked)) plugin->registerFunction(&checked, call_only_function::name, &call_only);
  return &unloaded;
}
