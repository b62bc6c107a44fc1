// A built module loaded by path and its exports found by name; kept loaded
// for the life of the process. Free of the server's records, so that suites
// built on other interfaces (the UDR engine's) can use it too.
#pragma once

#include <string>

namespace support {

// The module at `path` and its export `name`; null, with the reason in
// `error`, when either cannot be had.
void* module_symbol(const std::string& path, const char* name, std::string& error);

}  // namespace support
