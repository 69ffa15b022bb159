// The names vplg_cam takes from outside: the input as a folder's file name, a host's model text
// and a registered filter path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plugin_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto name = vplg::PluginNameFromFile(text)) {
    // A listed name never reaches outside the folder, and names its own file.
    if (name->empty() || name->size() > vplg::kMaxPluginName || name->find_first_of("./\\") != std::string::npos ||
        vplg::PluginFileName(*name) != text)
      __builtin_trap();
  }
  if (auto split = vplg::SplitModelText(text)) {
    if (split->plugin.size() + 3 + split->model.size() != size) __builtin_trap();
  }
  const std::string folder = vplg::PluginFolderFromFilterPath(text);
  if (!folder.empty() && folder.size() > size + 16) __builtin_trap();
  return 0;
}
