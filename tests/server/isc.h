// What the clients of a running server (load.cpp, cancel.cpp, sigterm.cpp)
// share of the Firebird client library: an error's text, the attachment's
// parameters, and a descriptor area owned.
#pragma once

#include <ibase.h>

#include <cstdlib>
#include <string>

namespace server_client {

// The status vector's messages, one after the other.
inline std::string status_text(const ISC_STATUS* status) {
  std::string text;
  char line[1024];
  const ISC_STATUS* p = status;
  while (fb_interpret(line, sizeof line, &p) != 0) {
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

// The parameters of an attachment as the tests' user (ISC_USER,
// ISC_PASSWORD), in UTF8.
inline std::string user_dpb() {
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  const auto add = [&](char tag, const char* value) {
    const std::string v = value != nullptr ? value : "";
    dpb += tag;
    dpb += static_cast<char>(v.size());
    dpb += v;
  };
  add(isc_dpb_user_name, std::getenv("ISC_USER"));
  add(isc_dpb_password, std::getenv("ISC_PASSWORD"));
  add(isc_dpb_lc_ctype, "UTF8");
  return dpb;
}

// An XSQLDA of `n` variables, freed with its scope.
struct sqlda {
  XSQLDA* da;
  explicit sqlda(int n) : da(static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)))) {
    da->version = SQLDA_VERSION1;
    da->sqln = static_cast<ISC_SHORT>(n);
    da->sqld = static_cast<ISC_SHORT>(n);
  }
  ~sqlda() { std::free(da); }
  sqlda(const sqlda&) = delete;
  sqlda& operator=(const sqlda&) = delete;
  XSQLVAR& operator[](int i) { return da->sqlvar[i]; }
};

}  // namespace server_client
