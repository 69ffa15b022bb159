// Fuzz target of the settings-file drivers' reply parsers: a property cut (both rules, the input's
// first lines as the name, start and end texts), a presentation URL, a search reply.
#include <cstdint>
#include <string>
#include <string_view>

#include "ini_device/ini_cam_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view parts[4];
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) break;
    parts[i] = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
  }
  parts[3] = rest;
  for (bool trim : {false, true}) {
    auto v = ini::CutPropertyValue(parts[3], parts[0], parts[1], parts[2], trim);
    if (v && v->size() > parts[3].size()) __builtin_trap();
  }
  auto url = ini::ParsePresentationUrl(text);
  if (url && (url->first.size() > 63 || url->first.empty())) __builtin_trap();
  auto model = ini::ParseStarDotReply(text, "StarDot");
  if (model && (model->empty() || model->size() > 255)) __builtin_trap();
  return 0;
}
