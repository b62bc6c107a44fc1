// The module's routines as the UDR engine sees them: one factory each,
// registered under the entry point's name. The five functions, and the
// selectable procedures file_entries (a folder's entries as rows) and
// file_info (one path's status as a row).
#pragma once

#include <span>

#include "udr/interfaces.h"

namespace blobdepot::udr {

template <typename Factory>
struct routine_entry {
  const char* name;  // the part after '!' in EXTERNAL NAME
  Factory* factory;
};

using function_entry = routine_entry<fb::IUdrFunctionFactory>;
using procedure_entry = routine_entry<fb::IUdrProcedureFactory>;

// Every function and every procedure of the module, each in one table.
std::span<const function_entry> function_table() noexcept;
std::span<const procedure_entry> procedure_table() noexcept;

}  // namespace blobdepot::udr
