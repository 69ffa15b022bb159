/*
 * Matches camera model names against supported and excluded lists, and takes apart the text values
 * that describe streams. The exclusion test reads the brand's description file for a section name,
 * then looks that section up in the host's model list. Stream values are read from the front:
 * leading options are removed one by one and the remainder is the path. The ini files these
 * functions name by path are loaded again on each call, so no parsed state is shared between them.
 */
#include "framework_a/model_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "inc_readers/inc_readers.h"

namespace generic {
namespace {

// The prefix rule of model matching: n = min(model length, entry length, entry length before its
// first "("); a match when the first n characters agree (case-sensitive).
bool PrefixMatches(std::string_view model, std::string_view entry) {
  // For model "CAM-100" and entry "CAM-100(H.264)" the lengths are 7, 14 and 7, so 7 characters
  // are compared and they match. Without a "(" find returns npos, which leaves the minimum alone.
  size_t n = std::min(model.size(), entry.size());
  n = std::min(n, entry.find('('));
  return model.substr(0, n) == entry.substr(0, n);
}

}  // namespace

int FindSupportedModel(CNetDevice& device, std::string_view model, size_t prefixLength, std::string* out) {
  int count = 0;
  // The qualified call goes straight to the CNetDevice version, even where a derived class
  // overrides it.
  device.CNetDevice::GetSupportedIPCamModelCount(&count);
  for (int i = 0; i < count; ++i) {
    char text[128] = {};
    if (FAILED(device.CNetDevice::GetSupportedIPCamModel(i, text))) continue;
    std::string_view entry = text;
    // kBrandSeparator is a marker, not a length: the entry is cut after its first " - ", so "Brand
    // - X1" becomes "X1". An entry without the separator is compared whole.
    if (prefixLength == kBrandSeparator) {
      const size_t at = entry.find(" - ");
      if (at != std::string_view::npos) entry.remove_prefix(at + 3);
    } else {
      entry.remove_prefix(std::min(entry.size(), prefixLength));
    }
    if (entry.substr(0, model.size()) == model) {
      *out = std::string(entry.substr(0, 127));
      return 1;
    }
  }
  return 0;
}

int IsModelExcluded(const std::string& iniPath, const char* appPath, std::string_view model, bool matchKey) {
  const platform::IniDocument ini = platform::IniFile::Load(iniPath);
  // With matchKey set, a model that lacks the required text is excluded before the list is
  // consulted.
  if (matchKey) {
    const std::string match = ini.Get("brand", "model_name.match").value_or("");
    if (model.find(match) == std::string_view::npos) return 1;
  }
  const std::string section = ini.Get("brand", "exclude_model_list").value_or("");
  if (section.empty()) return 0;
  return IsModelInConfigList(appPath, section, model);
}

int IsModelInConfigList(const char* appPath, std::string_view section, std::string_view model) {
  const std::string path = std::string(appPath ? appPath : "") + kModelListFileName;
  const platform::IniDocument host = platform::IniFile::Load(path);
  const std::string name(section);
  const int count = platform::LeadingInt(host.Get(name, "ModelNum").value_or("0").c_str());
  for (int i = 0; i < count; ++i) {
    // One entry may hold several models: "X1/ X2" is tried as "X1" and then, with its blank
    // removed, as "X2".
    const std::string list = host.Get(name, "Model" + std::to_string(i)).value_or("").substr(0, 2047);
    size_t pos = 0;
    for (;;) {
      const size_t slash = list.find('/', pos);
      std::string_view item = std::string_view(list).substr(pos, slash == std::string::npos ? slash : slash - pos);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      if (PrefixMatches(model, item)) return 1;
      if (slash == std::string::npos) break;
      pos = slash + 1;
    }
  }
  return 0;
}

void ApplyModelAlias(const std::string& iniPath, const char* section, std::string* model, size_t maxLength) {
  if (model->empty()) return;
  if (auto alias = platform::IniFile::Load(iniPath).Get(section, *model)) *model = alias->substr(0, maxLength);
}

int TakeNamedOption(std::string* text, const char* name, std::string* out) {
  out->clear();
  const size_t len = std::strlen(name);
  // An option counts only at the very start. If it is absent or has no ")", the text stays
  // unchanged, although out has already been cleared.
  if (text->compare(0, len, name) != 0) return 0;
  const size_t close = text->find(')', len);
  if (close == std::string::npos) return 0;
  // In "rtsp_use_port(2)path" the name has 13 characters and ")" is at 15, so one character from
  // 14 is taken: "2". The test keeps the length from wrapping below zero when ")" directly follows
  // the name.
  if (len + 1 <= close) *out = text->substr(len + 1, close - len - 1).substr(0, 1023);
  size_t rest = close + 1;
  while (rest < text->size() && ((*text)[rest] == ' ' || (*text)[rest] == ',')) ++rest;
  text->erase(0, rest);
  return 1;
}

void ReadProfileMarks(const platform::IniDocument& doc, int n, int* settingsMask, int* capsMask) {
  *settingsMask = *capsMask = 0;
  const std::string section = "pmodel" + std::to_string(n > 0 ? n : 1);
  struct Mark {
    const char* key;
    int bit;
  } static constexpr kMarks[] = {{"Video Dimension", 1}, {"Frame Rate", 2}, {"Compression Format", 4}, {"Quality", 8},
                                 {"Bitrate Control", 16}, {"Bitrate", 32},   {"GOP", 64}};
  for (const Mark& m : kMarks) {
    const std::string value = doc.Get(section, m.key).value_or("");
    // The two words are independent: a "Frame Rate" value holding both "get" and "cap" sets bit 2
    // in both masks.
    if (value.find("get") != std::string::npos) *settingsMask |= m.bit;
    if (value.find("cap") != std::string::npos) *capsMask |= m.bit;
  }
}

std::string_view GetBareModelName(std::string_view text) { return inc_readers::BareModelKey(text); }

StreamUrlValue ParseStreamUrlValue(std::string value, bool withPort) {
  StreamUrlValue v;
  std::string option;
  // The control path option has to come before the port option, since each is recognised only at
  // the front of what is left.
  v.hasControlPath = TakeNamedOption(&value, "rtsp_use_control_path", &option) != 0;
  if (v.hasControlPath) v.controlPath = option;
  if (withPort) {
    v.hasPort = TakeNamedOption(&value, "rtsp_use_port", &option) != 0;
    if (v.hasPort) v.portIndex = platform::LeadingInt(option.c_str());
  }
  v.path = std::move(value);
  return v;
}

void SaveRtspControlPath(int cameraId, const std::string& text) {
  char section[32];
  // Two digits at least, so camera 3 uses section "Channel03". WriteLatestSetting must build the
  // same name to reach the same section.
  std::snprintf(section, sizeof section, "Channel%02d", cameraId);
  platform::IniFile::WriteString(CNetDevice::LatestSettingsPath(), section, "rtsp_control_path", text.c_str());
}

void WriteLatestSetting(int cameraId, const char* name, int index, int value) {
  char section[32], key[64], text[32];
  std::snprintf(section, sizeof section, "Channel%02d", cameraId);
  std::snprintf(key, sizeof key, "%s%d", name, index);
  std::snprintf(text, sizeof text, "%d", value);
  platform::IniFile::WriteString(CNetDevice::LatestSettingsPath(), section, key, text);
}

}  // namespace generic
