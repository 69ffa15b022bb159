// The driver's own INI file, shipped beside the library, and the factory login it holds.
#pragma once

#include <string>

namespace netdev {

// The path of the library this code is linked into, with ".ini" in place of its extension.
std::string DriverIniPath();

struct DefaultLogin {
  std::string user;
  std::string password;
};
// Section [Login], keys User and Password of the INI file at iniPath; empty texts when the file or
// a key is missing (no login is built into the code).
DefaultLogin LoadDefaultLogin(const std::string& iniPath = DriverIniPath());

}  // namespace netdev
