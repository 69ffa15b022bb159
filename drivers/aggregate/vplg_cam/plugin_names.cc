/*
 * Parses and builds plug-in names as plain text, answering nullopt or an empty string for input
 * that does not fit; PluginFileName rebuilds exactly any file name that PluginNameFromFile
 * accepts.
 */
#include "plugin_names.h"

namespace vplg {

std::optional<std::string> PluginNameFromFile(std::string_view fileName) {
  // Keeps the length subtractions below from wrapping: "RQPLG_.so" has 9 characters, equal to 6 +
  // 3, and is refused here.
  if (fileName.size() <= kPluginPrefix.size() + kPluginSuffix.size()) return std::nullopt;
  if (fileName.substr(0, kPluginPrefix.size()) != kPluginPrefix) return std::nullopt;
  if (fileName.substr(fileName.size() - kPluginSuffix.size()) != kPluginSuffix) return std::nullopt;
  const std::string_view name =
      fileName.substr(kPluginPrefix.size(), fileName.size() - kPluginPrefix.size() - kPluginSuffix.size());
  if (name.empty() || name.size() > kMaxPluginName) return std::nullopt;
  for (char c : name)
    if (c == '.' || c == '/' || c == '\\' || c == '\0') return std::nullopt;
  return std::string(name);
}

std::string PluginFileName(std::string_view name) {
  return std::string(kPluginPrefix) + std::string(name) + std::string(kPluginSuffix);
}

std::optional<ModelText> SplitModelText(std::string_view text) {
  const size_t dash = text.find(" - ");
  if (dash == std::string_view::npos) return std::nullopt;
  return ModelText{std::string(text.substr(0, dash)), std::string(text.substr(dash + 3))};
}

std::string PluginFolderFromFilterPath(std::string_view filterPath) {
  static constexpr std::string_view kFilter = "/QVNetDeviceSrc.so";
  // The first match counts and what follows it is dropped, so a path ending in ".so.1" gives the
  // same folder.
  const size_t at = filterPath.find(kFilter);
  if (at == std::string_view::npos || at == 0) return "";
  return std::string(filterPath.substr(0, at)) + "/IPCamOEMPlugins";
}

}  // namespace vplg
