// The firmware update's login: a user and two passwords, settings of the SDK kept in its INI file
// beside the library (no built-in value).
#pragma once

#include <string>

namespace videorecv {

struct FirmwareCredentials {
  std::string user;
  std::string password1;
  std::string password2;
};

// Section [Firmware], keys User, Password1, Password2 of iniPath; a missing file or key gives an
// empty text. Each is cut to the 15 characters a login field holds.
FirmwareCredentials ReadFirmwareCredentials(const std::string& iniPath);

// The SDK's INI file: the library's path with ".ini" in place of ".so".
std::string SdkIniPath();

}  // namespace videorecv
