// The five functions as the UDR engine sees them: one factory each,
// registered under the entry point's name.
#pragma once

#include <cstddef>

#include "udr/interfaces.h"

namespace blobdepot::udr {

struct function_entry {
  const char* name;  // the part after '!' in EXTERNAL NAME
  fb::IUdrFunctionFactory* factory;
};

// Every function of the module, in one table.
const function_entry* function_table(std::size_t& count) noexcept;

}  // namespace blobdepot::udr
