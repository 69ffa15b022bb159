// The names vplg_cam reads from outside: sub-plug-in file names of the plug-in folder, the host's
// model texts that name a sub-plug-in, and the host filter's path the folder is found from. Pure
// functions over the texts; no file is touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vplg {

inline constexpr std::string_view kPluginPrefix = "RQPLG_";
inline constexpr std::string_view kPluginSuffix = ".so";
// A sub-plug-in name is at most this long (the name field of a file name read with a width).
inline constexpr size_t kMaxPluginName = 127;

// The sub-plug-in name of a file of the plug-in folder: "RQPLG_<name>.so" with a name of 1 to 127
// characters and no ".". nullopt for any other file name (so the file a later load builds from
// the name is always the file that was listed).
std::optional<std::string> PluginNameFromFile(std::string_view fileName);

// The sub-plug-in file name of a name: "RQPLG_<name>.so".
std::string PluginFileName(std::string_view name);

// The host's model text "<name> - <model>" taken apart at its first " - "; nullopt without one.
struct ModelText {
  std::string plugin;
  std::string model;
};
std::optional<ModelText> SplitModelText(std::string_view text);

// The plug-in folder from the registered path of the host's network-device source filter: the
// text before "/QVNetDeviceSrc.so" (exact case) followed by "/IPCamOEMPlugins"; "" when the path
// does not hold it or the text before it is empty (no folder to look in).
std::string PluginFolderFromFilterPath(std::string_view filterPath);

}  // namespace vplg
