// CWisenetDevice: the device class of wisenet_cam, the INI-driven class plus what cameras of the
// SUNAPI family (CGI paths under "stw-cgi/") need beyond it: the media.smp fallback path, the
// camera's video profiles, continuous PTZ through ptzcontrol.cgi, and presets with names kept in
// the host user's registry.
#pragma once

#include <string>

#include "framework_a/generic_device.h"

// The registry key of the preset names.
inline constexpr const char* kPresetNamesKey = "Software\\Korvellab\\Velmar\\tip";

class CWisenetDevice : public CGenericCamDevice {
 public:
  // The build this driver carries (pinned by the table test of the builds).
  static constexpr BuildOptions kBuild = builds::kGenerationA;

  CWisenetDevice() : CGenericCamDevice(kBuild) {}
  ~CWisenetDevice() override = default;

  // IQVNetDevStreamProfile first, then the generic class's answers.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT AfterConnect() override;
  HRESULT GetPTZCapabilities(_tagPTZINFO* info) override;
  int BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) override;

  HRESULT LoadProfiles() override;
  HRESULT GetProfileSettingsSize(int index, int* size) override;
  HRESULT GetProfileSettings(int index, char* buffer, int size) override;
  HRESULT SetProfileSettings(int index, char* settings) override;

  // Copies the camera's preset names into the registry; the preset count, or the request's error.
  int LoadPresetNames();
  // The camera's name of preset p ("" when none or when the request fails).
  std::string GetCameraPresetName(int preset);
  // The registry's name of preset p of this camera ("" when none).
  std::string ReadPresetName(int preset) const;
  long WritePresetName(int preset, const std::string& name) const;
  // "%d%02dp" of the preset number and the PTZ camera id.
  std::string PresetValueName(int preset) const;
};
