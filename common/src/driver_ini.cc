#include "common/driver_ini.h"

#include "platform/ini_file.h"
#include "platform/module.h"

namespace netdev {

std::string DriverIniPath() {
  // This function's own address: common is linked into each driver, so it names that driver.
  return platform::ReplaceExtension(platform::ModulePathOf(reinterpret_cast<const void*>(&DriverIniPath)), ".ini");
}

DefaultLogin LoadDefaultLogin(const std::string& iniPath) {
  return {platform::IniFile::ReadString(iniPath, "Login", "User"),
          platform::IniFile::ReadString(iniPath, "Login", "Password")};
}

}  // namespace netdev
