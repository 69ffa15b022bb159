// Firmware login settings (see firmware_credentials.h).
#include "firmware_credentials.h"

#include "klep.h"
#include "platform/ini_file.h"
#include "platform/module.h"

namespace videorecv {

FirmwareCredentials ReadFirmwareCredentials(const std::string& iniPath) {
  const auto read = [&](const char* key) {
    return platform::IniFile::ReadString(iniPath, "Firmware", key).substr(0, kCredentialMax);
  };
  return {read("User"), read("Password1"), read("Password2")};
}

std::string SdkIniPath() {
  // The address of this very function stands for the library it was linked into.
  std::string path = platform::ModulePathOf(reinterpret_cast<const void*>(&SdkIniPath));
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // Only a dot behind the last slash starts an extension: "/opt/v1.2/libx" keeps its whole path
  // and becomes "/opt/v1.2/libx.ini".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
  return path + ".ini";
}

}  // namespace videorecv
