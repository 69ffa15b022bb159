// CBenestonDevice: BENESTON cameras and video servers. MPEG-4 (or MJPEG on the second stream) from
// the skeleton's IRTSPClient form, stream settings and image values from sysparam.cgi, image
// changes through activex.cgi, one alarm-output time through IoAlarm.cgi, and the UPnP search.
// No PTZ and no readable digital input or output.
#pragma once

#include <string>
#include <string_view>

#include "common/driver_ini.h"
#include "rtsp_skeleton/rtsp_device.h"

namespace beneston {

// One stream's settings as sysparam.cgi gives them.
struct StreamSetting {
  int width = 320, height = 240, fps = 30;
};
// What the stream-settings page says, read as the cameras write it: each key at its first place,
// the stream-1 keys FRAMERATE and RESOLUTION= at their first place outside JFRAMERATE and
// JRESOLUTION=; a key missing (or unreadable) reuses the code read before it.
struct SysParams {
  std::optional<int> rtspPort, dualStream, mp2Rate;
  StreamSetting stream1, stream2, jpeg;
};
SysParams ParseSysParams(std::string_view reply);
// The image keys of sysparam.cgi (cache index 0 contrast, 1 brightness, 2 saturation, 3 hue).
std::span<const rtsp_cgi::ImageKey> ImageKeys();
// Frame-rate and resolution codes of the cameras.
int FrameRateOfCode(int code);
void ResolutionOfCode(int code, int* width, int* height);
// The number after "model=" of the identification page, nullopt without one.
std::optional<int> ModelCodeOfReply(std::string_view reply);
// "VCC-5000IP" for 605, "Unknown(<code>)" for any other.
std::string ModelNameOfCode(int code);
// The whole seconds IODOUTTIME takes for an alarm-output time, 1 to 19.
int AlarmSeconds(ULONG milliseconds);
// Average bytes per second of the MPEG-1 audio by MP2RATE (none: 32000).
DWORD AudioBytesPerSecond(std::optional<int> mp2Rate);

class CBenestonDevice : public rtsp_cgi::CRtspDevice<IRTSPClient> {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{
      .marker = rtsp_cgi::StreamMarker::kParenStream,
      .upnp = {"BENESTON", false, rtsp_cgi::UpnpModelField::kModelName, "BENESTON"},
      .dioPorts = true};

  static constexpr const char* kBrandNames[] = {"BENESTON"};
  static constexpr const char* kDriverName = "BENESTON";
  static constexpr GUID kDriverId = platform::Guid("{B74B31AE-093C-4D73-9759-BB48BE2512FB}");
  static constexpr int kDriverVersion = 2010051100;

  CBenestonDevice();
  // The factory login of the driver's INI.
  explicit CBenestonDevice(const netdev::DefaultLogin& login);

  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;

  // PTZ: the record is left as it is.
  HRESULT InitPTZCtrl(int, char*, int, char*, char*, _tagPTZINFO*) override { return S_OK; }

  // Digital I/O: the camera's states cannot be read or switched.
  HRESULT GetDiStatus(int, int*) override { return E_NOTIMPL; }
  HRESULT GetDoStatus(int, int*) override { return E_NOTIMPL; }
  HRESULT SetDoStatus(int, int) override { return E_NOTIMPL; }
  ULONG GetAlarmMode() override { return 1; }
  HRESULT SetAlarmInterval(ULONG interval) override;

  int ModelCode() const { return m_nModelCode; }
  int DualStream() const { return m_nDualStream; }

 protected:
  void BuildStreamUrl(char* url, size_t size) override;

 private:
  int m_nModelCode = 0;
  int m_nDualStream = 0;
  char m_szRtspUrl[256] = "";
};

}  // namespace beneston
