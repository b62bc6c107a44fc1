// The attachment parameters both end-to-end benchmarks use on loopback.
#pragma once

#include <ibase.h>

#include <string>

// User and password, and no wire encryption: the client paths would pay for
// ciphering every byte, which the comparisons are not about.
inline std::string loopback_dpb(const std::string& user, const std::string& password) {
  std::string dpb;
  dpb += char(isc_dpb_version1);
  dpb += char(isc_dpb_user_name);
  dpb += char(user.size());
  dpb += user;
  dpb += char(isc_dpb_password);
  dpb += char(password.size());
  dpb += password;
  const std::string config = "WireCrypt = Disabled";
  dpb += char(isc_dpb_config);
  dpb += char(config.size());
  dpb += config;
  return dpb;
}
