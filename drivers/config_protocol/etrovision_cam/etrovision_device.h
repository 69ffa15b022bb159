// CEtrovisionDevice: etrovision_cam, Etrovision video servers and the same servers sold as YOKO and
// D-Link. Identified from their web pages; the first stream (video and MS ADPCM audio) comes from
// the encp stream client on the configuration port, polled on the base's video thread; any other
// stream from the host's third-generation RTSP client. Image values travel through the encp
// video-adjust class, PTZ as CGI requests from the PTZ worker with its stop thread, digital I/O
// over io.cgi and the notification stream; the search is the encp discovery.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/driver_module.h"
#include "common/msg_window.h"
#include "devbase/video_extra_data.h"
#include "devbase/net_device.h"
#include "encp/encp_classes.h"
#include "encp/encp_config.h"
#include "encp/encp_stream.h"
#include "etrovision_io/etrovision_io.h"
#include "etrovision_media.h"
#include "framework_a/cgi_ptz.h"
#include "rtsp_client/client_session.h"

namespace etrovision {

inline constexpr GUID kEtrovisionDriverId = platform::Guid("{1876F42C-D4BE-4B00-BF32-C41E2E8B760F}");
inline constexpr int kEtrovisionDriverVersion = 2009040700;
inline constexpr int kDefaultConfigPort = 1852;

class CEtrovisionDevice : public netdev::CDriverDevice,
                          public IQVNetDevBrandInfo,
                          public IQVNetDevDriverInfo {
 public:
  // The default login from the driver's INI beside the library ([Login]); the generic-brand flag
  // from its [brand] generic_brand; the custom brand from the ".inc" beside it, when there is one.
  CEtrovisionDevice();
  // For tests: the INI and ".inc" paths given.
  CEtrovisionDevice(const std::string& iniPath, const std::string& incPath);
  ~CEtrovisionDevice() override;

  DECLARE_IUNKNOWN
  // IQVNetDevBrandInfo and IQVNetDevDriverInfo, then CNetDevice's.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- IQVNetDevBrandInfo, IQVNetDevDriverInfo ----
  ULONG GetVersion() override { return kBrandInfoVersion; }
  int GetBrandCount() override { return m_bCustomBrand ? 1 : 3; }
  HRESULT GetBrandNames(char** names) override;
  GUID GetDriverClassID() override { return CATID_QVNetDevDriver; }
  GUID GetDriverID() override { return kEtrovisionDriverId; }
  HRESULT GetDriverName(char* out) override;
  int GetDriverVersion() override { return kEtrovisionDriverVersion; }

  // ---- IDVRCreateIPCam ----
  // The encp discovery for waitMs; the models the driver knows, labelled by brand.
  HRESULT SearchIPCam(int waitMs, int* count) override;
  HRESULT GetSupportedIPCamModel(int index, char* text) override;
  // info.cgi, index.asp, home.asp (500 there gives 1); then the RTSP port of the second profile.
  HRESULT CheckIPCamModel(char* address, int port, char* user, char* password, char* model) override;

  // ---- IQVNetDevSrcCtrl ----
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  // The notification thread ends, the RTSP client stops, then the base's; a poll in progress has
  // finished when it returns.
  void Disconnect() override;
  void StopStreamClients() override;
  HRESULT QueryStreamMode(int, int* driverMode) override;
  HRESULT LoadRTSPClient(char* path) override;

  // ---- primary operations ----
  int BeforeVideoStreaming(SOCKET&) override { return 0; }
  // The stream client's poll loop: 82 without a client; 93, 91 or 82 when it fails.
  int StreamingVideoData(SOCKET& video) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  // Property 0 contrast, 1 brightness, 2 saturation, 3 hue, through the video-adjust class; E_FAIL
  // before a configuration record was prepared.
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  // 0 when the device took it; E_FAIL when it refused, did not answer or the value was refused.
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override {
    return netdev::WriteSupportedCaps(caps, 1, 1, 1);
  }
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- IQVNetDevPTZCtrl ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                      _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override { m_ptz.Stop(); }
  // The start/stop argument is not used: a move lasts while the host repeats it.
  void PanLeft(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_PAN_LEFT); }
  void PanRight(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_PAN_RIGHT); }
  void TiltUp(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_TILT_UP); }
  void TiltDown(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_TILT_DOWN); }
  void ZoomIn(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_ZOOM_IN); }
  void ZoomOut(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_ZOOM_OUT); }
  void FocusNear(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_FOCUS_NEAR); }
  void FocusFar(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_FOCUS_FAR); }
  void FocusAutoOn() override { m_ptz.PostMove(generic::PTZ_ACTION_FOCUS_AUTO, 1); }
  void FocusAutoOff() override { m_ptz.PostMove(generic::PTZ_ACTION_FOCUS_AUTO, 0); }
  void IrisOpen(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_IRIS_OPEN); }
  void IrisClose(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_IRIS_CLOSE); }
  void IrisAutoOn() override { m_ptz.PostMove(generic::PTZ_ACTION_IRIS_AUTO, 1); }
  void IrisAutoOff() override { m_ptz.PostMove(generic::PTZ_ACTION_IRIS_AUTO, 0); }
  void SetPreset(int n) override { m_ptz.PostAlways(generic::PTZ_ACTION_SET_PRESET, n); }
  void GotoPreset(int n) override { m_ptz.PostAlways(generic::PTZ_ACTION_GOTO_PRESET, n); }
  void AutopanStart() override { m_ptz.PostAlways(generic::PTZ_ACTION_AUTOPAN_START); }
  void AutopanStop() override { m_ptz.PostAlways(generic::PTZ_ACTION_AUTOPAN_STOP); }
  void Reset() override { m_ptz.PostAlways(generic::PTZ_ACTION_RESET); }
  void SetPanSpeed(int speed) override { m_ptz.SetPanSpeed(speed); }
  void SetTiltSpeed(int speed) override { m_ptz.SetTiltSpeed(speed); }

  // ---- IQVNetDevDioCtrl: two inputs and one output over io.cgi ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override {}
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG) override { return E_FAIL; }

  // ---- object lifetime ----
  void RequestObjectStop() override;
  void StopObjectThreads() override;
  bool OnObjectThread() const override;

  // ---- for tests ----
  int ConfigPort() const { return m_nConfigPort.load(); }
  int RtspPort() const { return m_nRtspPort.load(); }
  bool EncpReady() const { return m_bEncpReady.load(); }
  bool GenericBrand() const { return m_bGenericBrand; }
  bool CustomBrand() const { return m_bCustomBrand; }
  size_t KeptAudioBytes();
  etrovision::NotifyStreamThread& Notifications() { return m_notify; }
  generic::CgiPtzWorker& PtzWorker() { return m_ptz; }
  // The configuration record's time-out (tests shorten it).
  void SetConfigTimeout(int ms) { m_nConfigTimeoutMs = ms; }

 private:
  void Construct();
  // The brand of labels: the ".inc" [brand] name with a custom brand, else "Etrovision".
  std::string BrandName() const;
  // With a custom brand, the ".inc" list's shown name of model; nullopt when it does not map it.
  std::optional<std::string> MapCustomModel(const std::string& model) const;
  // One GET on a new connection: the status (0 without an answer) and the reply, at most size bytes.
  int Get(const std::string& address, int port, const char* user, const char* password,
          const std::string& request, bool basic, size_t size, int waitMs, std::string* reply);
  // The configuration port from the device's pages; nullopt when the pages refuse.
  std::optional<int> ReadConfigPortFromPages();
  // The device's video-adjust record over a copy of the configuration record (cfg, for the write
  // that follows); E_FAIL before the record was prepared or when the read fails.
  HRESULT ReadVideoAdjust(ENCPCONFIG* cfg, ENCPVIDEOADJUST* rec);
  int BuildPtz(unsigned code, int stop, std::string* out, int parameter);
  int SendPtz(const std::string& path);
  void OpenRtspStream();
  DioLogin CurrentDioLogin();
  // What the RTSP client's relays pass on while the object is not being released: the frame or
  // code to the host while the client streams for StartRecieve.
  void OnClientData(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height, char* data);
  void OnClientStatus(int code);

  std::string m_iniPath, m_incPath;
  bool m_bGenericBrand = false;
  bool m_bCustomBrand = false;
  std::atomic<int> m_nConfigPort{kDefaultConfigPort};
  std::atomic<int> m_nRtspPort{554};
  std::atomic<int> m_nConfigTimeoutMs{0};  // 0: the record's own

  // Guards the stream client, the RTSP client and the configuration record between the host's
  // threads and the video thread.
  platform::CritSec m_csStream;
  ENCPCONFIG m_cfg{};
  std::atomic<bool> m_bEncpReady{false};
  ENCPSTREAM* m_pStream = nullptr;
  AudioBlocks m_audio;
  // The video thread's copy of the picture last polled, delivered outside the stream lock.
  std::vector<uint8_t> m_picture;
  ULONG m_lastKind = FRAME_I;

  using RtspSession = rtsp_client::ClientSession<IRTSPClientEx2>;
  RtspSession m_rtsp{this};
  std::atomic<bool> m_bRtspStreaming{false};
  // The client while a Connect waits in its Open (which holds m_csStream): Disconnect stops it
  // without that lock, since only the client's Stop cuts the Open.
  std::atomic<IRTSPClientEx2*> m_pOpeningClient{nullptr};
  std::unique_ptr<netdev::CMsgWindow> m_pAudioWindow;
  std::unique_ptr<netdev::CMsgWindow> m_pWarningWindow;

  std::mutex m_dioLock;
  DioLogin m_dioLogin;
  bool m_bNotifyEnabled = true;
  etrovision::NotifyStreamThread m_notify;

  // Where PTZ requests go: written by InitPTZCtrl before the worker starts, read by the worker.
  std::mutex m_ptzLock;
  DioLogin m_ptzLogin;
  generic::CgiPtzWorker m_ptz;
};

using CEtrovisionDriver = netdev::CObjectLifetime<CEtrovisionDevice>;

}  // namespace etrovision
