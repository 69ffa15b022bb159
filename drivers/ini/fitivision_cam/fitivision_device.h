// CFitivisionDevice: fitivision_cam, the settings-file class in its full revision for Fitivision
// cameras: the audio-first stream set-up, one list entry for a model whose H.264 and MPEG-4 paths
// are the same, and PTZ over "cgi/admin/ptctrl.cgi" and "cgi/admin/param.cgi" whose every request
// is a whole camera command (no stop request, no automatic stop).
#pragma once

#include <optional>
#include <string>

#include "ini_device/ini_cam_device.h"

namespace fitivision {

inline constexpr GUID kFitivisionDriverId = platform::Guid("{6590BEF9-2438-460F-B176-4A6CE7992EF1}");

// The messages of the speed setters (the parameter is the stored speed).
inline constexpr int kPanSpeedMessage = 17;
inline constexpr int kTiltSpeedMessage = 18;

// The request of a PTZ message with its parameter (preset, or speed 1 to 3); nullopt when the
// message has none (every stop, speed 0, focus, iris, autopan and reset).
std::optional<std::string> FitivisionPtzRequest(int message, int stop, int parameter);

class CFitivisionDevice : public ini::CIniCamDevice {
 public:
  // The INI class's configuration: what this driver takes other than its defaults.
  static constexpr ini::IniDeviceConfig kConfig{.deviceName = "Fitivision",
                                                 .driverId = kFitivisionDriverId,
                                                 .ptz = true,
                                                 .ptzAutoStop = false,
                                                 .ptzStartSpeed = 2,
                                                 .maxSpeed = 3,
                                                 .mergeEqualH264Mpeg4 = true,
                                                 .streamSetup = ini::StreamSetup::kAudioFirst};

  CFitivisionDevice();
  // A value above 3 becomes 3, a negative one 1; stored and posted (0 is stored, nothing is sent).
  void SetPanSpeed(int speed) override;
  void SetTiltSpeed(int speed) override;

 protected:
  int BuildPTZCommand(int message, int stop, std::string* out, int parameter) override;
  void FillPtzInfo(_tagPTZINFO* info) override;
};

}  // namespace fitivision
