// blobdepot.conf's text, any bytes, read by both systems' rules: either it
// fails closed (None, with a reason and a line), or every folder it gives
// lies within the text, within the capacity, and is what a folder may be:
// absolute, trimmed, free of ';', '#' and line ends.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "files/access_config.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace blobdepot::access;
  // Exactly the input's bytes, so that AddressSanitizer sees any read past them.
  std::vector<char> text(data, data + size);
  const char* t = text.data();
  const config_room room = config_capacity(t, size);
  for (const path_rules rules : {path_rules::posix, path_rules::windows}) {
    std::vector<parsed_folder> folders(room.folders);
    std::vector<parsed_scope> scopes(room.scopes);
    const parsed_config c = parse_config(t, size, rules, folders.data(), scopes.data());
    if (!c.parsed) {
      check(c.mode == access_mode::none && c.reason != nullptr);
      continue;
    }
    check(c.folders <= room.folders && c.scopes >= 1 && c.scopes <= room.scopes);
    for (std::size_t i = 0; i < c.folders; ++i) {
      check(folders[i].scope < c.scopes);
      const text_span s = folders[i].text;
      check(s.length > 0 && s.at + s.length <= size);
      const char* f = t + s.at;
      check(!blank(f[0]) && !blank(f[s.length - 1]));
      for (std::size_t j = 0; j < s.length; ++j) check(f[j] != ';' && f[j] != '#' && f[j] != '\n' && f[j] != 0);
      if (rules == path_rules::posix) check(f[0] == '/');
      else check(s.length >= 3 && f[1] == ':' && (f[2] == '\\' || f[2] == '/'));
    }
  }
  return 0;
}
