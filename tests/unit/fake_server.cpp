/*
 * Reads a whole file into a string and writes a string over a file, both in binary mode, so bytes
 * pass through untranslated.
 */
#include "fake_server.h"

#include <fstream>
#include <sstream>

namespace fake {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace fake
