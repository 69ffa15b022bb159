// CPanasonicCamDevice: the older Panasonic network cameras of two series. Series 1 answers
// "Get?Func=" requests and streams MJPEG on its "nph" paths, read by the driver itself; series 2
// answers under "/cgi-bin/", gives every stream a session number (UID) and is kept alive by a
// request every 20 seconds. MPEG-4 and H.264 come through the host's RTSP client. Audio arrives as
// G.726 parts; talk-back is G.726 written onto the camera's audio connection.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "common/http_once.h"
#include "common/msg_window.h"
#include "common/talk_switch.h"
#include "devbase/net_device.h"
#include "framework_a/cgi_ptz.h"
#include "panasonic_cam_protocol.h"
#include "panasonic_talk_sender.h"
#include "platform/sync.h"
#include "rtsp_client/client_session.h"
#include "stream_readers/frame_buffer.h"

class CPanasonicCamDevice : public netdev::CDriverDevice,
                            public IQVNetDevStreamProfile,
                            public IQVNetDevAudioOut {
 public:
  static constexpr const char* kBrandNames[] = {"Panasonic"};
  static constexpr const char* kDriverName = "Panasonic";
  static constexpr GUID kDriverId = platform::Guid("{06E5941E-0A1E-4175-9F4B-2AF0A6A0333C}");
  static constexpr int kDriverVersion = 2009040700;
  static constexpr uint32_t kKeepAliveMs = 20000;

  // The default login comes from panasonic_cam.ini beside the library ([Login] User, Password).
  CPanasonicCamDevice();
  ~CPanasonicCamDevice() override;

  DECLARE_IUNKNOWN
  // The stream profile and talk-back interfaces, then CNetDevice's.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- IDVRCreateIPCam ----
  // UPnP: manufacturers holding "panasonic" (any case), "Panasonic - <model>" at the answering
  // address; S_OK once the search found devices, E_FAIL when it found none.
  HRESULT SearchIPCam(int option, int* count) override;
  // "Get?Func=Model" (series 1), then "cgi-bin/getinfo" (series 2): the first one answered 200
  // sets the series and gives the model ("ModelName:" before "NAME="). E_FAIL otherwise.
  HRESULT CheckIPCamModel(char* address, int port, char* user, char* password, char* model) override;

  // ---- IQVNetDevSrcCtrl ----
  // Codec and size from the model text, the camera's check of a "BB-" setting, then the base's.
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  // The RTSP client stopped (cutting a Connect that waits in its Open), the base's, then the
  // keep-alive thread ended and joined.
  void Disconnect() override;
  // The RTSP client's Stop while it streams, without a lock.
  void StopStreamClients() override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;
  HRESULT LoadRTSPClient(char* libraryPath) override;

  // ---- primary operations ----
  int BeforeVideoStreaming(SOCKET& video) override;
  int StreamingVideoData(SOCKET& video) override;
  int BeforeAudioStreaming(SOCKET& audio) override;
  int StreamingAudioData(SOCKET& audio) override;
  // Brightness only (-4..4 series 1, -8..8 series 2); every other property 0x80070490.
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override {
    return netdev::GetSupportedCapsAudioPtz(caps);
  }
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- IQVNetDevPTZCtrl: moves post their action whatever their start flag (the camera moves a
  // step per request); zoom, focus, iris, autopan and reset are posted and send nothing ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                      _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override { m_ptz.Stop(); }
  void PanLeft(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_PAN_LEFT); }
  void PanRight(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_PAN_RIGHT); }
  void TiltUp(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_TILT_UP); }
  void TiltDown(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_TILT_DOWN); }
  void ZoomIn(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_ZOOM_IN); }
  void ZoomOut(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_ZOOM_OUT); }
  void SetPreset(int n) override { m_ptz.PostAlways(generic::PTZ_ACTION_SET_PRESET, n); }
  void GotoPreset(int n) override { m_ptz.PostAlways(generic::PTZ_ACTION_GOTO_PRESET, n); }
  void FocusNear(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_FOCUS_NEAR); }
  void FocusFar(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_FOCUS_FAR); }
  void FocusAutoOn() override { m_ptz.PostMove(generic::PTZ_ACTION_FOCUS_AUTO, 1); }
  void FocusAutoOff() override { m_ptz.PostMove(generic::PTZ_ACTION_FOCUS_AUTO, 0); }
  void IrisOpen(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_IRIS_OPEN); }
  void IrisClose(bool) override { m_ptz.PostMove(generic::PTZ_ACTION_IRIS_CLOSE); }
  void IrisAutoOn() override { m_ptz.PostMove(generic::PTZ_ACTION_IRIS_AUTO, 1); }
  void IrisAutoOff() override { m_ptz.PostMove(generic::PTZ_ACTION_IRIS_AUTO, 0); }
  void AutopanStart() override { m_ptz.PostAlways(generic::PTZ_ACTION_AUTOPAN_START); }
  void AutopanStop() override { m_ptz.PostAlways(generic::PTZ_ACTION_AUTOPAN_STOP); }
  void Reset() override { m_ptz.PostAlways(generic::PTZ_ACTION_RESET); }
  void SetPanSpeed(int speed) override { m_ptz.SetPanSpeed(speed); }
  void SetTiltSpeed(int speed) override { m_ptz.SetTiltSpeed(speed); }
  // The capability record (PTZ_INFO) of these cameras.
  void GetPTZCapabilities(_tagPTZINFO* info);
  // The worker's request of an action (1 with a path, 0 without).
  int BuildPTZCommand(unsigned action, int stop, std::string* path, int parameter, int* method);

  // ---- IQVNetDevStreamProfile ----
  HRESULT InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password,
                          char* model) override;
  HRESULT DeinitProfileCtrl() override { return S_OK; }
  HRESULT LoadProfiles() override;
  HRESULT GetCountOfProfiles(int* count) override;
  HRESULT GetProfileNameSize(int index, int* size) override;
  HRESULT GetProfileName(int index, char* buffer, int size) override;
  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT GetProfileSettingsSize(int index, int* size) override;
  HRESULT GetProfileSettings(int index, char* buffer, int size) override;
  HRESULT GetProfileCodecCapSize(int, int*) override { return E_NOTIMPL; }
  HRESULT GetProfileCodecCap(int, char*, int) override { return E_NOTIMPL; }
  HRESULT GetProfileCapSize(int, const char*, int*) override { return E_NOTIMPL; }
  HRESULT GetProfileCap(int, const char*, char*, int) override { return E_NOTIMPL; }
  HRESULT SetProfileSettings(int, char*) override { return E_NOTIMPL; }

  // ---- IQVNetDevAudioOut ----
  // On: a new sender on the camera's audio connection; off: the sender goes.
  HRESULT EnableAudioOut(BOOL on) override;
  // E_FAIL without a sender; else S_OK, whether or not a full block could be sent.
  HRESULT SendAudioOut(LONG length, char* data) override;
  HRESULT GetAudioOutFormat(AM_MEDIA_TYPE** out) override;

  // ---- a host's Connect with other values: the keep-alive thread reads the address, port and
  // login, so it is ended before they change and started again, for a series 2 camera streaming
  // on the base's threads, once they are stored ----
  bool EndConnectionReaders() override;
  void StartConnectionReaders() override;

  // ---- object lifetime: the RTSP client's thread calls the host on this object's behalf ----
  void RequestObjectStop() override;
  void StopObjectThreads() override;
  bool OnObjectThread() const override;

  // Read and set by the tests.
  int Series() const { return m_series; }
  int Uid() const { return m_uid; }
  CODEC_TYPE Codec() const { return m_codec; }
  std::string VideoRequest();
  std::string AudioRequest();
  bool HasWarning() const { return m_warning != nullptr; }
  int RtspPort() const { return m_rtspPort; }
  void SetKeepAliveInterval(uint32_t ms) { m_keepAliveMs = ms; }
  uint64_t TalkBlocksSent();

 private:
  explicit CPanasonicCamDevice(const netdev::DefaultLogin& login);
  using Login = netdev::HttpLogin;
  // One request on a connection of its own (the identification and check requests): the status
  // (0 when no reply came) and the reply text.
  int Exchange(const Login& to, const std::string& request, size_t replySize, int waitMs, std::string* reply);
  // One request on the device's HTTP connection with Basic authorization: the status (0 when no
  // reply came) and the reply text.
  int DeviceRequest(const std::string& request, unsigned replySize, std::string* reply, int waitMs = 7000);
  struct RtspOpen {
    std::string url;
    int transport = 0;
  };
  // The request texts, or the RTSP URL and transport to open (under the driver lock).
  HRESULT PrepareStreams(RtspOpen* open);
  // GetStreamProps' pages under the driver lock; *refusals counts the pages refused with 401.
  void ReadStreamProps(_tagVideoParams* video, _tagAudioParams* audio, int* refusals);
  int RequestUid();
  void SendStopRequests();
  void RestartCgiStream();
  void StartKeepAlive();
  void StopKeepAlive();
  void KeepAliveLoop();
  int ReadMultipart(int socket, bool video);
  int ReadNph(int socket, bool deliver);
  int StreamFailed(int code);
  void SetRequests(std::string video, std::string audio);
  // Writes a talk-back block on the audio connection, under the lock the audio thread takes to
  // replace or close it.
  bool WriteTalkBlock(const uint8_t* data, size_t length);
  void ForgetAudioSocket();
  int PictureRate();

  std::recursive_mutex m_driverLock;  // AfterConnect, GetStreamProps, Disconnect
  // The RTSP client of the MPEG-4 and H.264 streams, opened with this object as its context.
  using RtspSession = rtsp_client::ClientSession<IRTSPClient>;
  RtspSession m_rtsp{this};
  std::atomic<bool> m_rtspStreaming{false};
  std::atomic<int> m_series{panasonic_cam::kSeries1};
  std::atomic<int> m_uid{0};
  int m_page = 0;
  std::mutex m_requestLock;
  std::string m_videoRequest, m_audioRequest;
  std::atomic<int> m_rtspPort{554};
  panasonic_cam::ModelSetting m_setting;
  std::atomic<CODEC_TYPE> m_codec{CODEC_MJPEG};
  std::atomic<int> m_frameRate{15};
  std::atomic<bool> m_nph{false};
  std::atomic<bool> m_bb{false};  // read by the audio thread
  std::unique_ptr<netdev::CMsgWindow> m_warning;
  stream_readers::CFrameBuffer m_audioPart;
  // Pictures of the multipart streams dropped as damaged (video thread); the nph reader counts its own.
  uint64_t m_damagedPictures = 0;
  // The keep-alive thread of series 2.
  std::mutex m_keepAliveLock;
  std::thread m_keepAlive;
  platform::Event m_keepAliveStop{true, false};
  platform::SocketSet m_keepAliveSockets;
  std::atomic<uint32_t> m_keepAliveMs{kKeepAliveMs};
  // The audio connection as the talk-back sender writes it: a descriptor of its own (a dup of the
  // base's audio socket), so a closed and reused number is never written to.
  std::mutex m_audioSocketLock;
  int m_talkSocket = -1;
  // PTZ.
  generic::CgiPtzWorker m_ptz;
  char m_ptzText[256] = {};
  // Profiles.
  std::mutex m_profileLock;
  Login m_profileLogin;
  std::string m_bareModel;
  std::vector<std::string> m_profiles;
  // Talk-back: a switch-on's open runs without m_talkLock, so a switch-off on another thread
  // returns at once.
  netdev::CTalkSwitch m_talkSwitch;
  std::mutex m_talkLock;
  std::unique_ptr<CPanasonicTalkSender> m_talk;
  WAVEFORMATEX m_talkWave{};
  AM_MEDIA_TYPE m_talkFormat{};
};

using CPanasonicCamDriver = netdev::CDriverModule<CPanasonicCamDevice>;
