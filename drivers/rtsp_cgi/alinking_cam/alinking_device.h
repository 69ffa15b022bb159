// CAlinkingDevice: ALINKING cameras. Video from the skeleton's IRTSPClient form on a path per codec,
// stream settings, audio mode and image values from the camera's param.cgi list (values in double
// quotes), image changes through the device's HTTP connection, pan, tilt and presets through
// ptz.cgi and ptzconfig.cgi.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/driver_ini.h"
#include "rtsp_skeleton/rtsp_device.h"

namespace alinking {

// One of the camera's streams I0, I1, I2.
struct StreamRecord {
  CODEC_TYPE codec = CODEC_MPEG4;
  int width = 320, height = 240, fps = 30;
  int enabled = 0;
};
enum class AudioMode { kUnchanged, kALaw, kPcm };
// What the whole list (group=*) says. A stream's keys that cannot be read give the record's
// defaults for them (codec 0, 320 x 240, 30 fps, enabled).
struct AlinkingList {
  std::optional<int> rtspPort;
  StreamRecord streams[3];
  AudioMode audio = AudioMode::kUnchanged;
};
AlinkingList ParseAlinkingList(std::string_view reply);
// The image values present (cache index 0 contrast, 1 brightness, 2 saturation, 3 hue).
std::span<const rtsp_cgi::ImageKey> ImageKeys();
// The identification's answer for the Brand list: 1 for a reply holding "ERROR", S_OK with the
// model text, E_FAIL without the name.
HRESULT ModelOfBrandList(std::string_view reply, std::string* model);
// The speed value the camera takes for a speed step (1 for step 1, else 14 x step - 14).
int SpeedValue(int step);

class CAlinkingDevice : public rtsp_cgi::CRtspDevice<IRTSPClient> {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{
      .upnp = {.makerWord = "ALINKING", .entryPrefix = "ALINKING", .wholeText = true}};

  static constexpr const char* kBrandNames[] = {"ALINKING"};
  static constexpr const char* kDriverName = "ALINKING";
  static constexpr GUID kDriverId = platform::Guid("{BC90F6B9-1216-46F4-A753-76D06C21A7E5}");
  static constexpr int kDriverVersion = 2010051100;

  CAlinkingDevice();
  // The factory login of the driver's INI.
  explicit CAlinkingDevice(const netdev::DefaultLogin& login);

  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT AfterConnect() override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  // Sent; the camera's answer says nothing, so S_OK whatever it is.
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;

  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  // Each press one request; a release nothing. Zoom and focus do nothing.
  void PanLeft(bool start) override { Move(start, "left", m_nPanSpeed); }
  void PanRight(bool start) override { Move(start, "right", m_nPanSpeed); }
  void TiltUp(bool start) override { Move(start, "up", m_nTiltSpeed); }
  void TiltDown(bool start) override { Move(start, "down", m_nTiltSpeed); }
  void SetPreset(int n) override;
  void GotoPreset(int n) override;
  void SetPanSpeed(int step) override { m_nPanSpeed = step; }
  void SetTiltSpeed(int step) override { m_nTiltSpeed = step; }

  StreamRecord Stream(int i) {
    std::lock_guard<std::mutex> g(m_paramLock);
    return m_Streams[i];
  }

 protected:
  void BuildStreamUrl(char* url, size_t size) override;

 private:
  void Move(bool start, const char* direction, int step);
  void Command(const std::string& request);

  // Held while the list is taken in and while AfterConnect reads it.
  std::mutex m_paramLock;
  StreamRecord m_Streams[3];
  std::atomic<int> m_nPanSpeed{2}, m_nTiltSpeed{2};
  const char m_szPtzText[1] = "";
};

}  // namespace alinking
