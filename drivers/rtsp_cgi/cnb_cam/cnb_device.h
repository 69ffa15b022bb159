// CCnbDevice: CNB cameras. Video and audio from the skeleton's IRTSPClient form with the frames
// through CNetDevice::DeliverData (16-bit PCM turned to the host's byte order on the way), all
// settings from the camera's Param.cgi lists ("key = value" lines), pan and tilt moving the
// camera's digital PTZ window, and one warning when the host asks for a sub stream that is off.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/driver_ini.h"
#include "common/msg_window.h"
#include "rtsp_skeleton/rtsp_device.h"

namespace cnb {

// What the camera's parameter list says; a key that is missing (or unreadable) stays unset.
struct CnbParams {
  std::optional<std::string> platform;  // "sysinfo.platform = %s", at most 31 characters
  std::optional<int> rtspPort, dualCodec, cameraAudio, audioEncoding;
  std::optional<int> mainResolution, mainCodec, mainFrameRate, subResolution, subFrameRate;
  std::optional<int> ptzCameraId, panSpeed, tiltSpeed;
};
CnbParams ParseCnbParams(std::string_view reply);
// 3 for a platform text naming an "A_TYPE" platform, else 0.
int PlatformType(std::string_view platform);
// The picture size of a camera resolution code on the platform; ins2000: the model name holds
// "INS2000".
void CnbResolutionToSize(int code, int platformType, bool ins2000, int* width, int* height);
// The codec of a camera codec code (1 MJPEG, 2 MPEG-4, 3 H.264); nullopt for any other.
std::optional<CODEC_TYPE> CnbCodec(int code);
// The stream URL of the platform: "/sub" or "/main" on platform 3, the bare address with the
// sub-stream or RTSP port on the others.
std::string CnbStreamUrl(std::string_view address, int platformType, bool subStream, int rtspPort, int subStreamPort);
// The identification's model name: "sysinfo.modelname = %s", else "sysinfo.platform = %s" (at most
// 63 characters).
std::optional<std::string> IdentifiedName(std::string_view reply);
// The image keys of the condition list (cache index 0 contrast, 1 brightness, 2 saturation).
std::span<const rtsp_cgi::ImageKey> ImageKeys();
// The bytes of every 16-bit sample swapped, from in into out (length bytes each; an odd last byte
// is copied as it is).
void SwapPcm16(const char* in, size_t length, char* out);

class CCnbDevice : public rtsp_cgi::CRtspDevice<IRTSPClient> {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{
      .callbacks = rtsp_cgi::ClientCallbacks::kDeliverData,
      .upnp = {.makerWord = "CNB", .entryPrefix = "CNB", .wholeText = true}};

  static constexpr const char* kBrandNames[] = {"CNB"};
  static constexpr const char* kDriverName = "CNB";
  static constexpr GUID kDriverId = platform::Guid("{13AD1049-3C46-4603-8E24-CB749AB93456}");
  static constexpr int kDriverVersion = 2010051100;

  CCnbDevice();
  // The factory login of the driver's INI.
  explicit CCnbDevice(const netdev::DefaultLogin& login);

  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT AfterConnect() override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // The camera offers no range and no write of its image values.
  HRESULT GetVideoProcRangeImpl(LONG, LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG, LONG) override { return E_NOTIMPL; }

  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  // Each press one request; a release nothing. Zoom, presets, focus and the speeds do nothing.
  void PanLeft(bool start) override { Move(start, 0x10); }
  void PanRight(bool start) override { Move(start, 0x12); }
  void TiltUp(bool start) override { Move(start, 0x1); }
  void TiltDown(bool start) override { Move(start, 0x21); }

  int PlatformTypeNow() const { return m_nPlatformType; }
  bool HasSubStreamWarning() const { return m_pSubStreamWarning != nullptr; }

 protected:
  void BuildStreamUrl(char* url, size_t size) override;
  // 16-bit PCM (0xE00) turned around, every frame through DeliverData.
  void OnRtspData(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height, char* data) override;

 private:
  // The parameter and condition lists into the members and the image cache; E_FAIL when either
  // could not be read.
  HRESULT ReadCnbParameters();
  bool SubStreamChosen();
  void Move(bool start, int position);

  // Held while the lists are read and while AfterConnect reads what they gave.
  std::mutex m_paramLock;
  int m_nPlatformType = 0;
  int m_nSubStreamPort = 665;
  int m_bDualCodec = 0;
  int m_bCameraAudio = 0;
  int m_nAudioEncoding = -1;
  int m_nMainResolution = -1, m_nMainCodec = -1, m_nMainFrameRate = -1;
  int m_nSubResolution = -1, m_nSubFrameRate = -1;
  std::atomic<int> m_bPtzEnabled{1};
  int m_nPtzCameraId = -1;
  std::atomic<int> m_nPanSpeed{32}, m_nTiltSpeed{32};
  std::unique_ptr<netdev::CMsgWindow> m_pSubStreamWarning;
  std::vector<char> m_pcm;  // the client's thread only
  const char m_szPtzText[1] = "";
};

}  // namespace cnb
