// The selectable procedures as the UDR engine sees them: file_entries (a
// folder's entries as rows) and file_info (one path's status as a row).
#pragma once

#include <cstddef>

#include "udr/interfaces.h"

namespace blobdepot::udr {

struct procedure_entry {
  const char* name;  // the part after '!' in EXTERNAL NAME
  fb::IUdrProcedureFactory* factory;
};

// Every procedure of the module, in one table.
const procedure_entry* procedure_table(std::size_t& count) noexcept;

}  // namespace blobdepot::udr
