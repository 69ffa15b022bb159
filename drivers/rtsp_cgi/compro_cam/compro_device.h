// CComproDevice: COMPRO cameras. Video and audio from the skeleton's IRTSPClient form with every
// frame through CNetDevice::DeliverData (an H.264 frame's kind read from its slices first);
// identification from the start page, the UPnP search, stream settings, image values, PTZ and
// digital I/O through the camera's CGI, each request on a connection of its own.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "common/driver_ini.h"
#include "compro_params.h"
#include "rtsp_skeleton/rtsp_device.h"

namespace compro {

class CComproDevice : public rtsp_cgi::CRtspDevice<IRTSPClient> {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{
      .marker = rtsp_cgi::StreamMarker::kStreamDash,
      .callbacks = rtsp_cgi::ClientCallbacks::kDeliverData,
      .upnp = {.makerWord = "compro",
               .caseInsensitive = true,
               .entryPrefix = "COMPRO",
               .modelWord = "Compro",
               .noneFoundIsOk = true}};

  static constexpr const char* kBrandNames[] = {"COMPRO"};
  static constexpr const char* kDriverName = "COMPRO";
  static constexpr GUID kDriverId = platform::Guid("{EAA819F5-63F2-4C67-BD95-CD8A5CC28EDB}");
  static constexpr int kDriverVersion = 2010051100;

  CComproDevice();
  explicit CComproDevice(const netdev::DefaultLogin& login);

  // ---- IDVRCreateIPCam ----
  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;

  // ---- stream ----
  HRESULT AfterConnect() override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- image values (read only; 0 contrast, 1 brightness, 2 saturation, 3 hue) ----
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG, LONG) override { return E_NOTIMPL; }

  // ---- PTZ: one request a call, failures silent; a release sends nothing ----
  // A full Connect of this object unless it is connected already (which then keeps its stream and
  // is identified with the login given), then the capabilities.
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void PanLeft(bool start) override { Move(start, "left"); }
  void PanRight(bool start) override { Move(start, "right"); }
  void TiltUp(bool start) override { Move(start, "up"); }
  void TiltDown(bool start) override { Move(start, "down"); }
  void ZoomIn(bool start) override { Move(start, "rZoomIn"); }
  void ZoomOut(bool start) override { Move(start, "rZoomOut"); }
  void SetPreset(int preset) override;
  void GotoPreset(int preset) override;
  void SetPanSpeed(int speed) override { SetSpeed(speed); }
  void SetTiltSpeed(int speed) override { SetSpeed(speed); }

  // ---- digital I/O ----
  // No address: E_FAIL. The own Connect unless connected already; the counts from the model text.
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override {}
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  // The camera's states, read again when the last reading is 2 s old; an index outside 0 to 7
  // answers E_INVALIDARG, a failed reading E_FAIL.
  HRESULT GetDiStatus(int port, int* state) override { return ReadState(true, port, state); }
  HRESULT GetDoStatus(int port, int* state) override { return ReadState(false, port, state); }
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG) override { return E_NOTIMPL; }

 protected:
  void BuildStreamUrl(char* url, size_t size) override;
  // An H.264 frame's kind is read from its slices before DeliverData takes it.
  void OnRtspData(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height, char* data) override;

 private:
  rtsp_cgi::CgiAnswer Get(const std::string& request, size_t replySize);
  // The port the start page's script names, 554 when it cannot be read.
  int ReadRtspPort();
  void Move(bool start, const char* move);
  void SetSpeed(int speed);
  HRESULT ReadState(bool input, int port, int* state);
  // Reads the states again when the last reading is at least 2 s old; under m_ioLock.
  HRESULT PollIoStates();

  std::atomic<int> m_nPanSpeed{2}, m_nTiltSpeed{2};
  const char m_szPtzText[1] = "";

  std::mutex m_ioLock;  // the counts, the states and the time of their reading
  int m_nInputCount = 1, m_nOutputCount = 1;
  int m_InputStatus[kMaxDioPorts] = {};
  int m_OutputStatus[kMaxDioPorts] = {};
  std::optional<std::chrono::steady_clock::time_point> m_tIoQuery;
};

}  // namespace compro
