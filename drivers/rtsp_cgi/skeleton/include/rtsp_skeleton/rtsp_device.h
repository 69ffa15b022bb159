// The device class the RTSP-and-CGI drivers share: video (and audio) from a client object of the
// host's RTSP client library, everything else from the driver. Two forms, by client generation:
// CRtspDevice over IRTSPClient (the host's library path unchanged) and CRtspDeviceEx over
// IRTSPClientEx (the path with "Ex.so"), which also answers IQVNetDevExtDataCallback and reads
// the stream's formats back after Open.
//
// What differs between the drivers is a RtspSkeletonConfig each passes to the constructor: the
// stream marker of the model text, where the client's frames and codes go, Open's transport, the
// lock around Stop, the stream-thread mask QueryStreamMode sets, whether the format setup is this
// class's, and where the driver's interface tables end. A driver adds its URL (BuildStreamUrl),
// its identification and its CGI; the library wraps it in netdev::CDriverModule.
//
// The client calls this object's relays, never the host directly: the relays mark the client's
// thread as one of the object's and pass nothing on once the object is being released.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/driver_module.h"
#include "common/msg_window.h"
#include "common/ptz_record.h"
#include "devbase/video_extra_data.h"
#include "devbase/net_device.h"
#include "common/dio_poller.h"
#include "rtsp_client/client_session.h"
#include "rtsp_client/rtsp_client.h"
#include "rtsp_skeleton/rtsp_search.h"

namespace rtsp_cgi {

// How Connect reads the stream number from the model text.
enum class StreamMarker {
  kNone,         // never: the stream number stays 1
  kStream,       // "Stream%d"; the word without a number selects 1
  kParenStream,  // "(Stream%d)"; without a number the stream number stays as it was
  kStreamDash,   // "Stream-%d"; without a number the stream number stays as it was
};

// Where the client's frames and status codes go.
enum class ClientCallbacks {
  kHost,         // to the host's callbacks, as given
  kForwarding,   // to the host's, and the stream flag (StreamingFlag) follows them
  kDeliverData,  // frames through CNetDevice::DeliverData (the stored stream defaults follow), codes to the host
};

// Who reads the stream's formats back after Open (the Ex form only).
enum class FormatSetup {
  kSkeleton,  // ReadClientFormats below, with the unsupported-audio warning
  kDriver,    // the driver's override of ReadClientFormats
  kNone,
};

// The defaults are what most drivers take (TCP, Stop under the driver lock, the shorter interface
// tables); each driver names its row as a constant (the class's kConfig) with only what differs.
struct RtspSkeletonConfig {
  StreamMarker marker = StreamMarker::kNone;
  ClientCallbacks callbacks = ClientCallbacks::kHost;
  int openTransport = RTSP_TRANSPORT_TCP;
  // SetupAudio(1) whatever the host's audio switch.
  bool audioAlwaysSetUp = false;
  // false: Open without a SetupAudio call before it (the client's own audio setting stays).
  bool setupAudio = true;
  // Disconnect's Stop under the driver lock (m_csLock).
  bool stopUnderLock = true;
  // The stream-thread mask QueryStreamMode sets; below 0 it leaves the mask alone.
  int queryStreamMask = -1;
  FormatSetup formatSetup = FormatSetup::kSkeleton;
  // AfterConnect answers the result of Open (below 0: the Connect fails).
  bool afterConnectAnswersOpen = false;
  // The number of operations of IDVRCreateIPCam (12, or 10 without GetIPCamModel and
  // GetIPCamModelFromSearchEx) and of IQVNetDevSrcCtrl (16, or 14 without SetRTSPCommand and
  // SetRTSPTransport) the driver lists; the slots past them answer E_NOTIMPL.
  int createIPCamSlots = 10;
  int srcCtrlSlots = 14;
  // SearchIPCam: the UPnP search under this rule (no maker word: E_NOTIMPL).
  UpnpSearchRule upnp;
  // InitDioCtrl through the own Connect and one input and one output; else the base's answers.
  bool dioPorts = false;
  // The first StartRecieve starts the thread that copies the input and output states into the
  // host's settings file once a second, until the object goes.
  bool dioStateThread = false;
};

// Pure pieces of the skeleton, tested on their own.
// The stream number a model text selects under the marker, or `current` when it selects none.
int StreamNumberFromModel(const char* model, StreamMarker marker, int current);
// The stream flag after a status code of the client: codes 80, 82, 85, 86 and 91 to 96 mean the
// stream is not delivering.
bool StreamDeliversAfterStatus(int code);

template <class Client>
class CRtspDevice : public netdev::CDriverDevice {
 public:
  using ClientType = Client;
  static constexpr int kGeneration = rtsp_client::ClientGeneration<Client>::kValue;

  CRtspDevice(const char* deviceName, const char* defaultUser, const char* defaultPassword,
              const RtspSkeletonConfig& config, ULONG streamThreadType = 0);
  ~CRtspDevice() override;

  // ---- IDVRCreateIPCam ----
  // The UPnP search of the configured rule: the base's search result when it fails, else S_OK once
  // UPnP found a device (listed or not) and E_FAIL when it found none; count = the searched list.
  HRESULT SearchIPCam(int, int* count) override;
  HRESULT GetIPCamModel(char* ipAddress, int port, char* user, char* password, char* model, char* extra) final;
  HRESULT GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port, char* extra) final;

  // ---- IQVNetDevSrcCtrl ----
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  void StopStreamClients() override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;
  HRESULT LoadRTSPClient(char* libraryPath) override;
  HRESULT SetRTSPCommand(char* text) final;
  HRESULT SetRTSPTransport(int transport) final;

  // ---- IQVNetDevDioCtrl (with dioPorts) ----
  // No address: E_FAIL. A connected object only takes the address, port and login for its
  // digital-I/O requests (its stream stays as it is); otherwise the object's own Connect runs with
  // itself as host context, camera id 0, stream 1, codec 1 and no model, and the result is S_OK
  // whatever it answered.
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;

  // ---- InitPTZCtrl's set-up, for the drivers whose PTZ goes through their own Connect ----
  // How a streaming object is identified: at the address as given and without a model buffer, or
  // at the resolved address (the stream's when none is given) with one.
  enum class PtzIdentify { kAsGiven, kResolved };
  // A streaming object is only identified with the login given (connecting again would replace
  // the stream's host context and camera id and wait on its lock); any other runs the object's own
  // Connect with itself as host context, stream 1, codec 1 and no model, whatever it answers.
  void SetUpPtzControl(int cameraId, char* address, int port, char* user, char* password, PtzIdentify identify);

  // 1 when the model is listed in the section of the host's model list (VUDEZIdiDudazu.ini).
  static int IsModelInConfigList(const char* section, std::string_view model);

  // ---- primary operations: the client streams, the base's threads have nothing to do ----
  int BeforeVideoStreaming(SOCKET&) override { return 0; }
  // Both wait for the end of the stream: the base's loop would otherwise connect again at once.
  int StreamingVideoData(SOCKET&) override;
  int StreamingAudioData(SOCKET&) override;
  HRESULT GetVideoProcRangeImpl(LONG, LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetVideoProcAmpImpl(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT SetVideoProcAmpImpl(LONG, LONG) override { return E_NOTIMPL; }
  // Codec and picture size from the channel's stored defaults; the audio record stays.
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;
  // Opens the client on the driver's URL.
  HRESULT AfterConnect() override;

  // ---- object lifetime ----
  void StopObjectThreads() override;
  void RequestObjectStop() override;
  bool OnObjectThread() const override;

  // Read by the tests and the drivers.
  int StreamNumber() const { return m_nStreamNo; }
  bool HasClient() const { return m_rtsp.HasClient(); }
  bool StreamingFlag() const { return m_bStreaming.load() != 0; }
  bool HasWarning() const { return m_pWarningWindow != nullptr; }
  const RtspSkeletonConfig& Config() const { return m_config; }
  // Where the digital-I/O requests go (set by Connect and InitDioCtrl).
  CgiTarget DioTarget() const;
  netdev::CDioPoller& DioPoller() { return m_dio; }

 protected:
  // The driver's stream URL (at most size - 1 characters) from m_szIPAddr, m_nRtspPort and
  // m_nStreamNo.
  virtual void BuildStreamUrl(char* url, size_t size) = 0;
  // The slots of the longer tables, for drivers that list them.
  virtual HRESULT ModelQuery(char*, int, char*, char*, char*, char*) { return E_NOTIMPL; }
  virtual HRESULT ModelFromSearchEx(int, char*, char*, int*, char*) { return E_NOTIMPL; }
  virtual HRESULT RtspCommand(char*) { return E_NOTIMPL; }
  virtual HRESULT RtspTransport(int) { return E_NOTIMPL; }
  // The Ex form's format setup after Open: video format, frame interval, picture size and decoder
  // configuration, then the audio format and its warning.
  virtual void ReadClientFormats();
  // What the session's relays pass on, on the client's thread (the mark is set, the object is not
  // being released); by the configured mode.
  virtual void OnRtspData(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height, char* data);
  virtual void OnRtspExtData(CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps, int width,
                             int height, char* data);
  virtual void OnRtspStatus(int code);

  // Open on the client with this object as context: SetupAudio by the configuration and the host's
  // switch first. The client must exist. A Connect cut by a Disconnect opens nothing (-80).
  int OpenClient(const char* url, int transport);
  // The client's Stop, by the configuration under the driver lock; nothing while the base's
  // threads stream or without a client.
  void StopClient();
  // The video half of the format setup (shared with drivers that read the audio their own way).
  void ReadClientVideoFormat();
  // Shows the unsupported-audio warning for the channel, replacing the one shown before.
  void ShowAudioWarning();
  // GetStreamProps of the drivers whose settings pages may refuse the login: read runs under the
  // driver lock (m_csLock; not on the client's own thread, as in StopClient) and answers how many
  // of its pages the camera refused with 401 (true: one), each reported to the host as status 91
  // once the lock is released (the host may call back in from its status callback). S_OK.
  HRESULT ReadStreamPropsReporting91(const std::function<int()>& read);
  // The client's video decoder configuration (when it has one) copied into the video record,
  // which points at the copy until the next one.
  void KeepClientExtraData();

  // request (request line and headers, without the empty line) over the base's HTTP connection
  // to the connected camera with its Basic authorization, the reply read for at most waitMs.
  CgiAnswer AdvRequest(const std::string& request, size_t replySize, int waitMs);
  // The connected camera's CGI target: address, HTTP port and login of the stream.
  CgiTarget CameraTarget() const { return {m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword}; }
  // The image value of the cache entry (CNetDevice::m_ProcAmp; below 0 or past 3: E_INVALIDARG),
  // read again from the camera first when the last reading is more than maxAgeS seconds old or
  // there was none: query makes the request (nullopt when no connection, no send or no 200 answer:
  // E_FAIL, the time of the last reading kept), keys read its reply. With strict, a key present
  // that reads neither way answers E_FAIL with the cached value. Host threads call it at once, so
  // the cache and its time are under one lock.
  HRESULT CachedImageValue(int cacheIndex, LONG* value, int maxAgeS,
                           const std::function<std::optional<std::string>()>& query, std::span<const ImageKey> keys,
                           bool strict = true);
  // A reading made elsewhere (a stream-settings page holding the image keys): the cache takes the
  // values of the keys present and the age restarts, under the cache's lock, as a host thread may
  // be reading the cache.
  void KeepImageReading(std::string_view reply, std::span<const ImageKey> keys);

  // Members of the skeleton; each driver adds its own after them.
  const RtspSkeletonConfig m_config;
  std::mutex m_csLock;  // held around the client's Stop when the configuration says so
  int m_nStreamNo = 1;
  // The client, opened with this object as its context; the relays call OnRtspData, OnRtspExtData
  // and OnRtspStatus, and nothing once the last release began.
  using RtspSession = rtsp_client::ClientSession<Client>;
  RtspSession m_rtsp{this};
  using Relays = typename RtspSession::template Relays<CRtspDevice, &CRtspDevice::m_rtsp>;
  int m_nRtspPort = 554;
  std::unique_ptr<netdev::CMsgWindow> m_pWarningWindow;
  std::atomic<int> m_bStreaming{0};
  // The digital-I/O state thread and the login its requests use, kept under its lock because
  // host threads set it while that thread reads it.
  netdev::CDioPoller m_dio;
  std::mutex m_imageLock;
  std::optional<std::chrono::steady_clock::time_point> m_tImageQuery;
};

// The Ex form: the extended data callback goes to the client (through the relay).
class CRtspDeviceEx : public CRtspDevice<IRTSPClientEx>, public IQVNetDevExtDataCallback {
 public:
  using CRtspDevice<IRTSPClientEx>::CRtspDevice;
  DECLARE_IUNKNOWN

  // IQVNetDevExtDataCallback in front of CNetDevice's interfaces.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;
};

extern template class CRtspDevice<IRTSPClient>;
extern template class CRtspDevice<IRTSPClientEx>;

}  // namespace rtsp_cgi
