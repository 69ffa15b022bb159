// CXvisionDevice: Xvision cameras and video servers, three families behind one device class.
// param.cgi cameras (family 0) and httpapi cameras (family 2) stream through the host's RTSP
// client and take image and PTZ commands from a message worker; video servers (family 1) stream
// through videorecv_sdk, or as MJPEG over HTTP on the base's video thread, and take their commands
// on the caller's thread. Discovery is UPnP, then a UDP broadcast.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "com_ptz/com_ptz.h"
#include "common/cgi_exchange.h"
#include "common/http_body.h"
#include "common/driver_module.h"
#include "common/talk_switch.h"
#include "devbase/video_extra_data.h"
#include "devbase/net_device.h"
#include "platform/msg_thread.h"
#include "platform/socket_set.h"
#include "platform/sync.h"
#include "rtsp_client/client_session.h"
#include "server_push/push_loop.h"
#include "truen_httpapi.h"
#include "videorecv_sdk.h"
#include "xvision_replies.h"

class CXvisionDevice : public netdev::CDriverDevice, public IQVNetDevAudioOut, private CMsgThread {
 public:
  static constexpr const char* kBrandNames[] = {"Xvision"};
  static constexpr const char* kDriverName = "Xvision";
  static constexpr GUID kDriverId = platform::Guid("{5B0C7E0A-9C51-4E7B-A6E2-3F1D2C8B7A61}");
  static constexpr int kDriverVersion = 2010051100;
  static constexpr int kTalkBackPort = 2280;
  static constexpr int kSdkPort = 40005;

  CXvisionDevice();
  ~CXvisionDevice() override;

  DECLARE_IUNKNOWN
  // IQVNetDevAudioOut, then the base's interfaces (the driver module puts brand and driver
  // information in front).
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- IDVRCreateIPCam ----
  // The UPnP search, then the broadcast search; the count of devices found. S_OK.
  HRESULT SearchIPCam(int timeout, int* count) override;
  // param.cgi, then httpapi: the first that answers sets the family and writes "Xvision - <model>"
  // (64 bytes); when both fail nothing is written, the family stays and E_FAIL is returned.
  HRESULT CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) override;

  // ---- IQVNetDevSrcCtrl ----
  // The model string's resolution word, codec and family mark, then the base's Connect. A device
  // left without a family (no mark, identification failed) is refused: E_FAIL.
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  // No frame or status reaches the host after it returns; the worker is ended and joined.
  void Disconnect() override;
  void StopStreamClients() override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;
  HRESULT LoadRTSPClient(char* libraryPath) override;

  // ---- IQVNetDevAudioOut: talk-back ----
  HRESULT EnableAudioOut(BOOL on) override;
  HRESULT SendAudioOut(LONG length, char* data) override;
  HRESULT GetAudioOutFormat(AM_MEDIA_TYPE** out) override;

  // ---- primary operations ----
  // 0 at once, but for the MJPEG path, whose stream socket the base opens.
  int CheckDeviceAlive() override;
  int BeforeVideoStreaming(SOCKET& video) override;
  int StreamingVideoData(SOCKET& video) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- IQVNetDevPTZCtrl ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                      _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override;
  void PanLeft(bool) override { Ptz(com_ptz::kComPanLeft, xvision::kMsgPanLeft, 0); }
  void PanRight(bool) override { Ptz(com_ptz::kComPanRight, xvision::kMsgPanRight, 0); }
  void TiltUp(bool) override { Ptz(com_ptz::kComTiltUp, xvision::kMsgTiltUp, 0); }
  void TiltDown(bool) override { Ptz(com_ptz::kComTiltDown, xvision::kMsgTiltDown, 0); }
  void ZoomIn(bool) override { Ptz(com_ptz::kComZoomIn, xvision::kMsgZoomIn, 0); }
  void ZoomOut(bool) override { Ptz(com_ptz::kComZoomOut, xvision::kMsgZoomOut, 0); }
  void SetPreset(int n) override { Ptz(com_ptz::kComSetPreset, xvision::kMsgSetPreset, n); }
  void GotoPreset(int n) override { Ptz(com_ptz::kComGotoPreset, xvision::kMsgGotoPreset, n); }
  void IrisOpen(bool) override { Ptz(com_ptz::kComIrisOpen, xvision::kMsgIrisOpen, 0); }
  void IrisClose(bool) override { Ptz(com_ptz::kComIrisClose, xvision::kMsgIrisClose, 0); }
  void IrisAutoOn() override { Ptz(com_ptz::kComAutoIris, xvision::kMsgAutoIris, 1); }
  void IrisAutoOff() override { Ptz(com_ptz::kComAutoIris, xvision::kMsgAutoIris, 0); }
  void FocusFar(bool) override { Ptz(com_ptz::kComFocusFar, xvision::kMsgFocusFar, 0); }
  void FocusNear(bool) override { Ptz(com_ptz::kComFocusNear, xvision::kMsgFocusNear, 0); }
  void FocusAutoOn() override { Ptz(com_ptz::kComAutoFocus, xvision::kMsgAutoFocus, 1); }
  void FocusAutoOff() override { Ptz(com_ptz::kComAutoFocus, xvision::kMsgAutoFocus, 0); }
  void Reset() override;
  void SetPanSpeed(int speed) override;
  void SetTiltSpeed(int speed) override;

  // ---- IQVNetDevDioCtrl ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int state) override;

  // ---- a host's Connect with other values: the worker's requests read the address, port and
  // login, so a running worker is ended (its request cut) before they change and started again
  // once they are stored; what was queued for the old device is dropped ----
  bool EndConnectionReaders() override;
  void StartConnectionReaders() override;

  // ---- object lifetime: the RTSP client's and videorecv_sdk's threads call the host ----
  void RequestObjectStop() override;
  void StopObjectThreads() override;
  bool OnObjectThread() const override;

  // videorecv_sdk's stream hook (user: the device), on the SDK's receive threads; it marks the
  // thread as the device's and passes nothing on once the device is disconnected or released.
  static void OnSdkFrame(const uint8_t* data, uint32_t length, uint32_t frameType, uint32_t seconds,
                         uint32_t microseconds, uint32_t frameNumber, void* user);

  // ---- seams and views for the tests ----
  // Where the broadcast search is sent (255.255.255.255:64988 unless a test names another).
  void SetSearchTarget(in_addr address, uint16_t port) {
    m_searchAddress = address;
    m_searchPort = port;
  }
  // The recorder's command port (40005 unless a test names another).
  void SetSdkPort(int port) { m_nSdkPort = port; }
  // The millisecond clock of the rate limits and the image cache (steady time unless a test sets
  // one).
  void SetClockForTest(std::function<int64_t()> now);
  int Family() const { return m_family.load(); }
  CODEC_TYPE Codec() const { return m_codec.load(); }
  int ResolutionIndex() const { return m_nResolution.load(); }
  bool Secondary() const { return m_bSecondary.load(); }
  std::string StreamUrl();
  int PanSpeed() const { return m_nPanSpeed.load(); }
  int TiltSpeed() const { return m_nTiltSpeed.load(); }
  bool LoggedIn();
  // Messages the worker has handled (sent or dropped).
  uint64_t MessagesHandled() const { return m_messagesHandled.load(); }

 private:
  struct Reply {
    bool sent = false;
    int status = 0;
    std::string text;
  };
  // One exchange on the base's HTTP connection under the HTTP lock (the device's address, port
  // and login), closed after the reply.
  Reply BaseExchange(const std::string& request, unsigned size, int timeoutMs);
  // Where PTZ and digital I/O requests go: what InitPTZCtrl or InitDioCtrl stored, else the
  // connected device.
  netdev::CgiTarget Control();
  // The base's connection target as the camera's CGI address, for the worker thread.
  netdev::CgiTarget Camera() const;
  void StoreControl(char* address, int port, char* user, char* password);
  // The httpapi input and output states, read anew.
  truen::IoStates ReadIoStates();

  HRESULT ReadParamCgiStreamProps(_tagVideoParams* video, _tagAudioParams* audio);
  HRESULT ReadHttpapiStreamProps(_tagVideoParams* video, _tagAudioParams* audio);
  HRESULT OpenRtsp(const std::string& url);
  void KeepExtraData();

  // videorecv_sdk, each under the SDK lock.
  HRESULT LoginSdk();
  HRESULT ConnectSdkVideo();
  // Hook closed, media connection and login ended; called with no lock held.
  void CloseSdk();
  void StopMonitor();
  void OnFrame(const uint8_t* data, uint32_t length, uint32_t frameType);

  // The PTZ worker.
  int ThreadMessageProc(uint32_t code, uint32_t flags, void* param) override;
  void StartWorker();
  void StopWorker();
  void Post(int message, int value);
  void Ptz(int comAction, int message, int value);
  void RunParamCgiMessage(int message, int value);
  // A param.cgi camera's image change (a brightness or contrast message's): the camera's answer
  // (S_OK, E_ACCESSDENIED, E_FAIL), E_FAIL without a request within a second of the last update.
  HRESULT UpdateParamCgiImage(int message, int value);
  void RunHttpapiMessage(int message, int value);
  // The time now when the last image update is at least a second old, else nullopt.
  std::optional<int64_t> UpdateDue();
  void RecordUpdate(int64_t at);
  int64_t Now();

  void SearchUpnp();
  void SearchBroadcast();


  // Set by Connect and CheckIPCamModel on the host's threads: atomics.
  std::atomic<int> m_family{-1};
  std::atomic<CODEC_TYPE> m_codec{CODEC_MJPEG};
  std::atomic<int> m_nResolution{-1};
  std::atomic<bool> m_bSecondary{false};
  std::atomic<int> m_nRtspPort{554};
  std::atomic<int> m_nHttpapiBasePort{2222};
  // The camera's image size page as GetStreamProps reads it on the host's thread, which no other
  // thread reads: plain ints.
  int m_nImageWidth = 320, m_nImageHeight = 240;

  // The RTSP client (context: the device) and the stream URL: the host's calls, under
  // m_driverLock. Its mute also closes the SDK's frame hook and keeps the PTZ worker stopped once
  // the last release began.
  std::mutex m_driverLock;
  using RtspSession = rtsp_client::ClientSession<IRTSPClient>;
  RtspSession m_rtsp{this};
  std::string m_streamUrl;

  std::mutex m_clockLock;
  std::function<int64_t()> m_clock;
  // Image cache times (milliseconds of Now(); none before the first).
  std::mutex m_imageLock;
  std::optional<int64_t> m_lastImageQuery;
  std::optional<int64_t> m_lastUpdate;   // param.cgi updates and httpapi image writes
  std::optional<int64_t> m_lastPtzSent;  // httpapi PTZ requests

  // PTZ and digital I/O target.
  std::mutex m_controlLock;
  netdev::CgiTarget m_control;
  bool m_hasControl = false;
  std::atomic<int> m_nPanSpeed{50}, m_nTiltSpeed{50};
  std::atomic<int> m_nInputs{2}, m_nOutputs{2};
  truen::IoStates m_ioStates;
  // The PTZ text the host's PTZ record points at: written by InitPTZCtrl under m_controlLock and
  // only when it changes, so a text a host holds stays whole.
  std::string m_ptzText;

  // The worker: its exchanges are its own socket set, so a stop cuts them at once.
  platform::SocketSet m_ptzSockets;
  std::atomic<bool> m_workerStop{false};
  std::atomic<uint64_t> m_messagesHandled{0};
  // Orders the worker's start and its stop (StartWorker, StopWorker, on host threads): no start
  // after a stop has begun.
  std::mutex m_workerLock;

  // videorecv_sdk: the SDK lock, which is never held while the SDK waits for its threads, guards
  // the library's use, the login and video handles and the SDK's port; frames go under the hook
  // lock (recursive, so a host that disconnects from inside a frame does not wait for itself).
  std::mutex m_sdkLock;
  bool m_bSdkUser = false;          // under m_sdkLock
  PK_HLOGIN m_hLogin = nullptr;     // under m_sdkLock
  PK_HVIDEO m_hVideo = nullptr;     // under m_sdkLock
  int m_nSdkPort = kSdkPort;        // under m_sdkLock
  std::recursive_mutex m_hookLock;
  bool m_hookOpen = false;
  std::atomic<uint64_t> m_frameCount{0}, m_frameCountLastSecond{0};
  std::atomic<bool> m_frameReceived{false};
  int32_t m_sdkImage[3] = {120, 120, 120};
  int32_t m_sdkPtz[4] = {};
  uint8_t m_alarmLink[32] = {};
  // The monitor thread: counts frames a second while the SDK streams.
  std::thread m_monitor;
  platform::Event m_monitorStop{true, false};

  // MJPEG over HTTP: the request Connect makes (a host thread) and the video thread sends, under
  // m_driverLock; the part reader and the reply are the video thread's own.
  std::string m_mjpegRequest;
  std::optional<xvision::BoundaryPartReader> m_mjpeg;
  // The MJPEG path's framing for the shared push loop: the part reader above, fed in blocks of
  // 2000 bytes within 5 s a read; a stream without the boundary ends at once.
  class CMjpegFraming final : public server_push::CFedFraming {
   public:
    explicit CMjpegFraming(CXvisionDevice& device) : CFedFraming(2000, 5000), m_device(device) {}

   private:
    std::optional<server_push::PushStep> Take() override;
    void Feed(std::span<const uint8_t> bytes) override { m_device.m_mjpeg->Feed(bytes); }

    CXvisionDevice& m_device;
    xvision::BoundaryPartReader::Part m_part;  // the part handed on last
  };
  netdev::CReplyBody m_reply;  // the MJPEG reply from its first byte (the video thread's)

  // Talk-back (family 2): its own socket, among the object's exchange sockets.
  // A switch-on's connect runs without m_talkLock, so a switch-off on another thread returns at once.
  netdev::CTalkSwitch m_talkSwitch;
  std::mutex m_talkLock;
  SOCKET m_talkSocket = -1;

  in_addr m_searchAddress{htonl(INADDR_BROADCAST)};
  uint16_t m_searchPort = xvision::kSearchPort;
};
