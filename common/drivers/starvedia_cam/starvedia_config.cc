#include "starvedia_config.h"

#include "platform/ini_file.h"
#include "platform/module.h"

namespace starvedia {

StarVediaConfig StarVediaConfig::Load(const std::string& iniPath) {
  const platform::IniDocument ini = platform::IniFile::Load(iniPath);
  StarVediaConfig c;
  c.defaultUser = ini.Get("Login", "User").value_or("");
  c.defaultPassword = ini.Get("Login", "Password").value_or("");
  c.helperPath = ini.Get("Helper", "Path").value_or("");
  return c;
}

StarVediaConfig StarVediaConfig::LoadBesideModule() {
  const std::string module = platform::ModulePathOf(reinterpret_cast<const void*>(&StarVediaConfig::LoadBesideModule));
  return Load(platform::ReplaceExtension(module, ".ini"));
}

}  // namespace starvedia
