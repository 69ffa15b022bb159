/*
 * Fills the driver's settings from one INI file: the default login and the helper's path.
 */
#include "starvedia_config.h"

#include "platform/ini_file.h"

namespace starvedia {

StarVediaConfig StarVediaConfig::Load(const std::string& iniPath) {
  StarVediaConfig c;
  c.login = netdev::LoadDefaultLogin(iniPath);
  c.helperPath = platform::IniFile::ReadString(iniPath, "Helper", "Path");
  return c;
}

}  // namespace starvedia
