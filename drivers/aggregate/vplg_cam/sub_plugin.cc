/*
 * Finds and loads sub-plug-ins under one ownership and permission check. ListPluginNames and
 * SubPlugin::Load both check the folder first and then the file, and both pass names through
 * PluginNameFromFile. Load does not look at the interface version, so HasAcceptedVersion has to be
 * asked separately.
 */
#include "sub_plugin.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "plugin_names.h"

namespace vplg {
namespace {

// lstat looks at a link itself, so a symbolic link fails both type tests. Mode 0755 passes the
// last test, while 0775 fails on the group write bit.
bool Trusted(const std::string& path, bool folder) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool IsTrustedFolder(const std::string& path) { return Trusted(path, true); }
bool IsTrustedFile(const std::string& path) { return Trusted(path, false); }

std::vector<std::string> ListPluginNames(const std::string& folder) {
  std::vector<std::string> names;
  if (!IsTrustedFolder(folder)) return names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    std::optional<std::string> name = PluginNameFromFile(e->d_name);
    if (name && IsTrustedFile(folder + "/" + e->d_name)) names.push_back(std::move(*name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::shared_ptr<SubPlugin> SubPlugin::Load(const std::string& folder, const std::string& name) {
  // Building the file name and parsing it back applies the listing's rules to name: "../evil" is
  // refused for its dots before a path is made.
  if (!PluginNameFromFile(PluginFileName(name)) || !IsTrustedFolder(folder)) return nullptr;
  const std::string path = folder + "/" + PluginFileName(name);
  if (!IsTrustedFile(path)) return nullptr;
  auto plugin = std::make_shared<SubPlugin>();
  if (!plugin->m_lib.Open(path)) return nullptr;
  plugin->m_name = name;
#define VPLG_RESOLVE(entry, type) plugin->m_entries.entry = plugin->m_lib.Function<rqplg::type>("RQPLG_" #entry);
  VPLG_ENTRIES(VPLG_RESOLVE)
#undef VPLG_RESOLVE
  return plugin;
}

bool SubPlugin::HasAcceptedVersion() const {
  if (!m_entries.GetVersion) return false;
  unsigned char major = 0, minor = 0;
  m_entries.GetVersion(&major, &minor);
  return major == rqplg::kVersionMajor && minor == rqplg::kVersionMinor;
}

}  // namespace vplg
