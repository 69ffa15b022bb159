// CNvcDevice: NVC cameras. Video from the skeleton's
// IRTSPClient form with the frames through CNetDevice::DeliverData, the stream chosen from the
// camera's parameter list, image values through param.cgi and camctrl.cgi, the LAN search by the
// cameras' own broadcast. PTZ and digital I/O are declared and do nothing.
#pragma once

#include <atomic>
#include <mutex>

#include "common/driver_ini.h"
#include "nvc_params.h"
#include "rtsp_skeleton/rtsp_device.h"

namespace nvc {

class CNvcDevice : public rtsp_cgi::CRtspDevice<IRTSPClient> {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{.marker = rtsp_cgi::StreamMarker::kStreamDash,
                                                             .callbacks = rtsp_cgi::ClientCallbacks::kDeliverData};

  static constexpr const char* kBrandNames[] = {"NVC"};
  static constexpr const char* kDriverName = "NVC";
  static constexpr GUID kDriverId = platform::Guid("{F76D881B-E6D8-4D22-A298-653E1555909D}");
  static constexpr int kDriverVersion = 2010051100;

  CNvcDevice();
  explicit CNvcDevice(const netdev::DefaultLogin& login);

  // S_OK once the search ran (the list carries what it found).
  HRESULT SearchIPCam(int, int* count) override;
  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;

  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  void Disconnect() override;
  HRESULT AfterConnect() override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;

  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void SetPanSpeed(int speed) override { m_nPanSpeed = speed; }
  void SetTiltSpeed(int speed) override { m_nTiltSpeed = speed; }

  HRESULT InitDioCtrl(char*, int, char*, char*, char*) override { return E_NOTIMPL; }
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  // These do nothing at the camera.
  HRESULT GetDiStatus(int, int*) override { return E_NOTIMPL; }
  HRESULT GetDoStatus(int, int*) override { return E_NOTIMPL; }
  HRESULT SetDoStatus(int, int) override { return E_NOTIMPL; }
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG) override { return 0; }

  void RequestObjectStop() override;

  int RefreshCount() const { return m_nRefreshes.load(); }

 protected:
  void BuildStreamUrl(char* url, size_t size) override;
  // Status 96 refreshes the stream's settings and URL instead of reaching the host.
  void OnRtspStatus(int code) override;

 private:
  // The parameter list's stream settings into the records and the video record; false when the
  // list could not be read. refresh: the reading of status 96 (its own rate keys, no 1080p, no
  // NH073 rule, no audio).
  bool ReadParameterList(_tagVideoParams* video, _tagAudioParams* audio, bool refresh);

  // Held by AfterConnect and the refresh, so a refresh never runs beside a Connect's stream setup.
  std::mutex m_refreshLock;
  std::atomic<bool> m_refreshCut{false};
  // The refresh's connection: Disconnect cuts it before the client's Stop waits for that thread.
  platform::SocketSet m_refreshSockets;
  StreamRecord m_Streams[4] = {};
  char m_szModel[64] = "";
  char m_szRtspUrl[256] = "";
  std::atomic<int> m_nPanSpeed{2}, m_nTiltSpeed{2};
  std::atomic<int> m_nRefreshes{0};
};

}  // namespace nvc
