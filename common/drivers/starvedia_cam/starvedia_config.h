// Settings of the StarVedia driver from its shipped INI file (the driver library's path with
// ".ini"): the factory login and where the helper program lives.
#pragma once

#include <string>

#include "common/driver_ini.h"

namespace starvedia {

struct StarVediaConfig {
  netdev::DefaultLogin login;
  // Section [Helper], key Path: absolute path of the helper program; any other value is kept but
  // never started.
  std::string helperPath;

  // A missing file or key leaves the value empty.
  static StarVediaConfig Load(const std::string& iniPath = netdev::DriverIniPath());
};

}  // namespace starvedia
