// CItxDevice: iTX cameras. Video from the skeleton's IRTSPClient form on live/main or live/second,
// the RTSP port and the three streams' codecs, sizes and rates from action.fcgi's get_setup pages
// (key=value lines), image values through the same CGI, the base's UPnP search. PTZ is announced
// and does nothing; digital I/O is the base's.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/driver_ini.h"
#include "rtsp_skeleton/rtsp_device.h"

namespace itx {

// The camera's acknowledgement, which carries no values.
inline constexpr std::string_view kAckMarker = "WEBSVR_ERR_RET_SUCCESS:";

struct StreamEntry {
  CODEC_TYPE codec = static_cast<CODEC_TYPE>(0);
  int width = 0, height = 0, fps = 0;
};
// "%28" and "%29" back to "(" and ")", every other character as it is.
std::string DecodeHardwareVersion(std::string_view text);
// The identification's answer for the system page: 1 for the acknowledgement (no model), S_OK with
// "iTX - <hwver>", E_FAIL without "hwver=".
HRESULT ModelOfSystemPage(std::string_view reply, std::string* model);
// The codec page's entries 0 to 2 into table; an entry whose "codec<n>=" key is missing stays.
// Codec words are compared without regard to case.
void ReadCodecPage(std::string_view reply, StreamEntry table[3]);
// The stream a model text selects: 1 when it holds "stream1" or not "stream2" (any case), else 2;
// current without a text.
int StreamNumberOfModel(const char* model, int current);
// The image values of the camera page in cache order (0 contrast, 1 brightness, 2 color, 3 hue);
// a missing key gives 15, as the cameras' own tool shows it.
void ReadImagePage(std::string_view reply, int values[4]);

class CItxDevice : public rtsp_cgi::CRtspDevice<IRTSPClient> {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{
      .upnp = {.makerWord = "iTX", .entryPrefix = "iTX", .wholeText = true, .otherMakerWord = "ITX"}};

  static constexpr const char* kBrandNames[] = {"iTX"};
  static constexpr const char* kDriverName = "iTX";
  static constexpr GUID kDriverId = platform::Guid("{B1F091F9-AE89-4BF3-8BF0-60DD97800343}");
  static constexpr int kDriverVersion = 2010051100;

  CItxDevice();
  // The factory login of the driver's INI.
  explicit CItxDevice(const netdev::DefaultLogin& login);

  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT AfterConnect() override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  // Sent; the camera's answer says nothing, so E_NOTIMPL whatever it is.
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;

  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void SetPanSpeed(int speed) override { m_nPanSpeed = speed; }
  void SetTiltSpeed(int speed) override { m_nTiltSpeed = speed; }

  StreamEntry Entry(int i) {
    std::lock_guard<std::mutex> g(m_paramLock);
    return m_StreamTable[i];
  }

 protected:
  void BuildStreamUrl(char* url, size_t size) override;

 private:
  // A request line with the header block of the cameras' own viewer, to the connected camera.
  rtsp_cgi::CgiAnswer Request(const char* line);

  std::mutex m_paramLock;
  StreamEntry m_StreamTable[3];
  std::atomic<int> m_nPanSpeed{2}, m_nTiltSpeed{2};
  const char m_szPtzText[1] = "";
};

}  // namespace itx
