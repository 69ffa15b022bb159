// Settings of the StarVedia driver from its shipped INI file (the driver library's path with
// ".ini"): the factory login and where the helper program lives.
#pragma once

#include <string>

namespace starvedia {

struct StarVediaConfig {
  std::string defaultUser;
  std::string defaultPassword;
  // Absolute path of the helper program; any other value is kept but never started.
  std::string helperPath;

  // A missing file or key leaves the value empty.
  static StarVediaConfig Load(const std::string& iniPath);
  // The INI file beside the module that holds this driver.
  static StarVediaConfig LoadBesideModule();
};

}  // namespace starvedia
