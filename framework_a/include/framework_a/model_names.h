// What the INI-driven device classes (the frameworks' and the settings-file drivers') share about
// model names, stream URL keys and the stream's control path, as functions of the files and of the
// base device's lists rather than of one class.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "devbase/net_device.h"
#include "platform/ini_file.h"

namespace generic {

// How many characters of a supported-model entry come before the model: up to and including the
// first " - " (kBrandSeparator), or a fixed count (the base device's name and " - ").
inline constexpr size_t kBrandSeparator = static_cast<size_t>(-1);

// The model of an identification or list text "<brand> - <model>(<choice>)": the text after the
// first " - " (the whole text without one) up to the first "(" after it (or its end). The view
// points into text. CGenericCamDevice::SkipBrandPrefix is the first half of it.
std::string_view GetBareModelName(std::string_view text);

// The marks of section "pmodel<n>" (n below 1 reads pmodel1): each of the keys "Video Dimension",
// "Frame Rate", "Compression Format", "Quality", "Bitrate Control", "Bitrate", "GOP" (bits 1, 2, 4,
// 8, 0x10, 0x20, 0x40) sets its bit in *settingsMask when its value holds "get" and in *capsMask
// when it holds "cap"; both start from 0.
void ReadProfileMarks(const platform::IniDocument& doc, int n, int* settingsMask, int* capsMask);

// 1 and the first entry of the device's supported-model list (CNetDevice's own) whose text after
// the prefix starts with model, copied out (at most 127 characters); else 0.
int FindSupportedModel(CNetDevice& device, std::string_view model, size_t prefixLength, std::string* out);

// 1 when the model is one the driver must not claim: with matchKey, when the [brand]
// model_name.match text of the driver's INI is not in it (an absent key excludes nothing); or
// when a "/"-separated entry (the text before "(" compared as a prefix, over the shorter length)
// of Model0 .. Model<ModelNum - 1> in the host file's section named by [brand] exclude_model_list
// matches it. appPath is the host folder (CNetDevice::m_szAppPath).
int IsModelExcluded(const std::string& iniPath, const char* appPath, std::string_view model, bool matchKey);

// 1 when a "/"-separated entry of Model0 .. Model<ModelNum - 1> (each read up to 2047 characters)
// in the section of the host's model list (VUDEZIdiDudazu.ini in appPath) matches the model: the
// entry's text before "(" compared as a prefix over the shorter length, so an empty model matches
// any entry. No file, no section or no count: 0. The one matcher of the exclude list above too.
int IsModelInConfigList(const char* appPath, std::string_view section, std::string_view model);

// The model text replaced by the value of its key in the section (the alias table; an empty value
// replaces too), cut to maxLength characters; an empty model or one without a key stays.
void ApplyModelAlias(const std::string& iniPath, const char* section, std::string* model, size_t maxLength);

// A stream URL key's value taken apart: a leading "rtsp_use_control_path(<template>)" and then,
// when withPort, "rtsp_use_port(<N>)", each followed by blanks or commas. An option without its
// closing parenthesis is no option (the value stays whole).
struct StreamUrlValue {
  std::string path;
  std::string controlPath;  // the template of rtsp_use_control_path, empty without one
  int portIndex = 0;        // N of rtsp_use_port(N), 0 when none
  bool hasControlPath = false;
  bool hasPort = false;
};
StreamUrlValue ParseStreamUrlValue(std::string value, bool withPort);
// The named option at the start of the text: its argument (at most 1023 characters) into out and
// the option with the blanks and commas after it removed; 0 (text and out untouched but out
// emptied) when the text does not start with it or has no ")".
int TakeNamedOption(std::string* text, const char* name, std::string* out);

// Stores the stream's control path for the channel: the host's TmpIPCamLatestSettings.ini,
// section "Channel%02d" of the camera id, key "rtsp_control_path" (an empty text too).
void SaveRtspControlPath(int cameraId, const std::string& text);

// Stores one digital input or output state for the channel: the host's TmpIPCamLatestSettings.ini,
// section "Channel%02d" of the camera id, key name followed by the port index ("DigitalInput0"),
// the value as a decimal number.
void WriteLatestSetting(int cameraId, const char* name, int index, int value);

}  // namespace generic
