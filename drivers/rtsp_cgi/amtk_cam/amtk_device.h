// CAmtkDevice: A-MTK cameras. Video from the skeleton's IRTSPClient form on the media.amp, mjpg and
// roi paths that the model text chooses, settings through param.cgi and imagesize.cgi over the
// device's HTTP connection, audio read by the base's audio thread from audio/receive.cgi in
// 800-byte G.726 blocks, and PTZ through com/ptz.cgi.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "com_ptz/com_ptz.h"
#include "common/driver_ini.h"
#include "rtsp_skeleton/rtsp_device.h"

namespace amtk {

// What a model text chooses: the camera resolution code of its first size word (nullopt when it
// names none) and the codec of its codec words.
struct ModelChoice {
  std::optional<int> resolutionCode;
  CODEC_TYPE codec = CODEC_MJPEG;
};
// Read from the first 63 characters of the text, lower-cased.
ModelChoice ReadModelChoice(std::string_view model);
// The stream URL: "roi<n>" for a model name holding "ROI", else the codec's path (empty for a
// codec without one); then "resolution=<w>x<h>" for a positive width, after "?" or, when the URL
// holds one already, after "&".
std::string StreamUrl(std::string_view address, int port, std::string_view modelName, CODEC_TYPE codec, int width,
                      int height);
// The first word of "Network.UPnP.FriendlyName=" (at most 63 characters); nullopt without one.
std::optional<std::string> FriendlyModel(std::string_view reply);
// The picture size of imagesize.cgi ("image width = %d", "image height = %d"), each when present.
struct ImageSize {
  std::optional<int> width, height;
};
ImageSize ReadImageSize(std::string_view reply);
// The RTSP port of the parameter list.
std::optional<int> RtspPortOf(std::string_view reply);
// The image keys of the sensor group (cache index 0 contrast, 1 brightness).
std::span<const rtsp_cgi::ImageKey> ImageKeys();
// Whether the 49-byte head of an audio reply accepts the request ("200" among its bytes).
bool AudioHeadAccepted(std::string_view head);

class CAmtkDevice : public rtsp_cgi::CRtspDevice<IRTSPClient> {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{
      .upnp = {.makerWord = "AMTK", .entryPrefix = "A-MTK", .wholeText = true}};

  static constexpr const char* kBrandNames[] = {"A-MTK"};
  static constexpr const char* kDriverName = "AMTK";
  static constexpr GUID kDriverId = platform::Guid("{21B93C2B-1B68-4C5B-9E05-8781C83D8B5D}");
  static constexpr int kDriverVersion = 2010051100;
  static constexpr int kAudioHeadBytes = 49;
  static constexpr int kAudioBlockBytes = 800;

  CAmtkDevice();
  // The factory login of the driver's INI.
  explicit CAmtkDevice(const netdev::DefaultLogin& login);

  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;

  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  // The client's Start, then the base's audio thread while audio is on.
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  HRESULT AfterConnect() override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;

  // On the base's audio thread, over its connection to the camera's HTTP port: the request, then
  // the reply's 49-byte head (0 when it holds "200", 82 when the request did not go out, 85
  // otherwise); then 800-byte blocks as audio frames until a read falls short (85).
  int BeforeAudioStreaming(SOCKET& audio) override;
  int StreamingAudioData(SOCKET& audio) override;

  // PTZ through com/ptz.cgi, each press one request, a release nothing.
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void PanLeft(bool start) override { Press(start, com_ptz::kComPanLeft); }
  void PanRight(bool start) override { Press(start, com_ptz::kComPanRight); }
  void TiltUp(bool start) override { Press(start, com_ptz::kComTiltUp); }
  void TiltDown(bool start) override { Press(start, com_ptz::kComTiltDown); }
  void ZoomIn(bool start) override { Press(start, com_ptz::kComZoomIn); }
  void ZoomOut(bool start) override { Press(start, com_ptz::kComZoomOut); }
  void SetPreset(int n) override { Send(com_ptz::kComSetPreset, n); }
  void GotoPreset(int n) override { Send(com_ptz::kComGotoPreset, n); }
  void IrisOpen(bool start) override { Press(start, com_ptz::kComIrisOpen); }
  void IrisClose(bool start) override { Press(start, com_ptz::kComIrisClose); }
  void IrisAutoOn() override { Send(com_ptz::kComAutoIris, 1); }
  void IrisAutoOff() override { Send(com_ptz::kComAutoIris, 0); }
  void FocusNear(bool start) override { Press(start, com_ptz::kComFocusNear); }
  void FocusFar(bool start) override { Press(start, com_ptz::kComFocusFar); }
  void FocusAutoOn() override { Send(com_ptz::kComAutoFocus, 1); }
  void FocusAutoOff() override { Send(com_ptz::kComAutoFocus, 0); }
  void Reset() override { Send(com_ptz::kComHome, 0); }
  // Kept and reported; the commands carry no speed.
  void SetPanSpeed(int speed) override { m_nPanSpeed = speed; }
  void SetTiltSpeed(int speed) override { m_nTiltSpeed = speed; }

  int ResolutionCode() const { return m_nResolutionCode; }
  CODEC_TYPE Codec() const { return m_nCodec; }

 protected:
  void BuildStreamUrl(char* url, size_t size) override;

 private:
  // The settings list and the image size into the records, under the HTTP lock: how many of the
  // two pages the camera refused with 401.
  int ReadStreamSettings(_tagVideoParams* video, _tagAudioParams* audio);
  void Press(bool start, int action) {
    if (start) Send(action, 0);
  }
  void Send(int action, int value);
  // The size of the resolution code, or the one imagesize.cgi gave.
  void ChosenSize(int* width, int* height) const;

  // Serialises the requests over the device's HTTP connection.
  std::mutex m_httpLock;
  int m_nResolutionCode = -1;
  int m_nImageWidth = 320, m_nImageHeight = 240;
  CODEC_TYPE m_nCodec = CODEC_MJPEG;
  std::atomic<int> m_nPanSpeed{50}, m_nTiltSpeed{50};
  // Only the audio thread touches it.
  std::unique_ptr<char[]> m_pAudioBlock;
  // Where PTZ requests go when InitPTZCtrl met a streaming object (its stream's target otherwise).
  std::mutex m_ptzLock;
  std::optional<rtsp_cgi::CgiTarget> m_ptzTarget;
  const char m_szPtzText[1] = "";
};

}  // namespace amtk
