// CIntelbrasDevice: intelbras cameras and speed domes. Video and audio from the camera's
// realmonitor stream (the skeleton's Ex form), identification and image values through
// magicBox.cgi and configManager.cgi, PTZ through ptz.cgi on the CGI PTZ worker with its automatic
// stop, and the LAN search through the outside library dhnetsdk.so. No digital I/O.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework_a/cgi_ptz.h"
#include "rtsp_skeleton/rtsp_device.h"

namespace intelbras {

// A device type as the host's lists name it: DAHUA_SD66XX-HN is listed as VSD 1000 36X IP.
std::string AliasedType(std::string type);
// The devices of a search's buffer: the whole records within the byte count (held to the buffer),
// each address and type read within its field; records without an address are left out.
struct FoundDevice {
  std::string address, type;
};
std::vector<FoundDevice> ParseSearchRecords(std::span<const char> buffer, int length);
// The PTZ request path of a code (1 to 15) with action "start" or "stop"; empty for other codes.
std::string PtzPath(unsigned code, bool stop, int panSpeed, int tiltSpeed, int preset);
// The speeds a host gives, as the camera takes them: above 8 is 8, below 0 is 1.
int ClampSpeed(int speed);
// The image keys of configManager.cgi's VideoColor reply.
std::span<const rtsp_cgi::ImageKey> ImageKeys();

class CIntelbrasDevice : public rtsp_cgi::CRtspDeviceEx {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{.marker = rtsp_cgi::StreamMarker::kStream,
                                                             .audioAlwaysSetUp = true,
                                                             .stopUnderLock = false,
                                                             .queryStreamMask = 0};

  static constexpr const char* kBrandNames[] = {"intelbras"};
  static constexpr const char* kDriverName = "intelbras";
  static constexpr GUID kDriverId = platform::Guid("{4383C236-3169-4DDA-8C9B-C7820DB40E4E}");
  static constexpr int kDriverVersion = 2011070600;

  CIntelbrasDevice();
  ~CIntelbrasDevice() override;

  HRESULT SearchIPCam(int, int* count) override;
  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;

  // ---- IQVNetDevPTZCtrl: the host's threads only queue ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override;
  void PanLeft(bool) override { m_ptz.PostMove(1); }
  void PanRight(bool) override { m_ptz.PostMove(2); }
  void TiltUp(bool) override { m_ptz.PostMove(3); }
  void TiltDown(bool) override { m_ptz.PostMove(4); }
  void ZoomIn(bool) override { m_ptz.PostMove(5); }
  void ZoomOut(bool) override { m_ptz.PostMove(6); }
  void SetPreset(int preset) override { m_ptz.PostAlways(7, preset); }
  void GotoPreset(int preset) override { m_ptz.PostAlways(8, preset); }
  void FocusNear(bool) override { m_ptz.PostMove(9); }
  void FocusFar(bool) override { m_ptz.PostMove(10); }
  void IrisOpen(bool) override { m_ptz.PostMove(11); }
  void IrisClose(bool) override { m_ptz.PostMove(12); }
  void AutopanStart() override { m_ptz.PostAlways(13); }
  void AutopanStop() override { m_ptz.PostAlways(14); }
  void Reset() override { m_ptz.PostAlways(15); }
  void SetPanSpeed(int speed) override { m_ptz.StorePanSpeed(ClampSpeed(speed)); }
  void SetTiltSpeed(int speed) override { m_ptz.StoreTiltSpeed(ClampSpeed(speed)); }

  void StopObjectThreads() override;
  void RequestObjectStop() override;
  generic::CgiPtzWorker& PtzWorker() { return m_ptz; }
  // Where the search library is loaded from (the driver's own folder; tests name another).
  void SetSearchLibraryPath(std::string path) { m_searchLibrary = std::move(path); }

 protected:
  void BuildStreamUrl(char* url, size_t size) override;

 private:
  int SendPtz(const std::string& path);

  std::string m_searchLibrary;
  // Written by InitPTZCtrl before the worker starts, read by its threads.
  std::string m_szPtzAddress, m_szPtzUser, m_szPtzPassword;
  int m_nPtzPort = 0;
  char m_szPtzName[256] = "intelbras";
  platform::SocketSet m_ptzSockets;
  // Its threads call PtzPath through this object: StopObjectThreads joins them first.
  generic::CgiPtzWorker m_ptz{[this](unsigned code, int stop, std::string* out, int parameter, int*) {
    const generic::CgiPtzValues v = m_ptz.Values();
    *out = PtzPath(code, stop != 0, v.panSpeed, v.tiltSpeed, parameter);
    return out->empty() ? 0 : 1;
  }};
};

}  // namespace intelbras
