// CDvrCamDevice: the maker's own recorders and cameras. Two CGI queries over HTTP or HTTPS name
// the event and RTSP servers; video and audio come from rtsp_link media clients through the media
// sink, event notifications from the event client; a watchdog on the device's message window
// makes the clients again when frames stop. Stream profiles come from three device queries.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/callback_relay.h"
#include "common/driver_module.h"
#include "devbase/connect_cut.h"
#include "korvel_sockets.h"
#include "media_sink.h"
#include "msg_window_thread.h"
#include "rtsp_link/media_client.h"

namespace dvr {

inline constexpr int kDefaultRtspPort = 19554;
inline constexpr int kSearchProbePort = 19117;
inline constexpr int kSearchWorkers = 30;
inline constexpr size_t kMaxCandidates = 0x10000;

// The profile name's channel ("Channel%d", 1 when absent) and stream ("Video Stream %d", 1 when
// absent).
void ChannelAndStream(const std::string& profile, int* channel, int* stream);
// The RTSP base URL: "rtsp://host:port/" with the user information percent-encoded when given.
std::string RtspBaseUrl(const std::string& host, int port, const std::string& user, const std::string& password);
// The video URL of a channel and stream: "<base>Live<c>_Stream<s>.264", camera type 3 the
// "_Right" form one channel lower. *urlChannel receives the channel the URL names.
std::string VideoUrl(const std::string& base, int channel, int stream, int cameraType, int* urlChannel);
// The search candidates of the local addresses: every 192.168.x.1 to .255 of each 192.168.x.y
// address, each once.
std::vector<std::string> SearchCandidates(const std::vector<std::string>& localAddresses);

struct Profile {
  std::string name;
  int cameraType = 0;
};

class CDvrCamDevice : public netdev::CDriverDevice,
                      public IQVNetDevStreamProfile,
                      public IQVNetDevExtDataCallback,
                      public IMediaSinkOwner,
                      public IDVREventSink {
 public:
  static constexpr const char* kBrandNames[] = {"KorvelCam"};
  static constexpr const char* kDriverName = "KorvelCam";
  static constexpr GUID kDriverId = platform::Guid("{51800D5E-BFD0-49C3-95D3-BBF054EE7A49}");
  static constexpr int kDriverVersion = 2012110100;
  static constexpr UINT kWatchdogMs = 5000;

  CDvrCamDevice();
  ~CDvrCamDevice() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- CNetDevice ----
  int CheckDeviceAlive() override { return 0; }
  int BeforeVideoStreaming(SOCKET&) override { return 0; }
  int StreamingVideoData(SOCKET&) override { return 0; }
  HRESULT GetVideoProcRangeImpl(LONG, LONG*, LONG*, LONG*, LONG*) override { return 0; }
  HRESULT GetVideoProcAmpImpl(LONG, LONG*) override { return 0; }
  HRESULT SetVideoProcAmpImpl(LONG, LONG) override { return 0; }
  // Fails when the recorder answered neither identification query (no camera there).
  HRESULT AfterConnect() override { return CameraAnswered() ? 0 : E_FAIL; }
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override { return netdev::WriteSupportedCaps(caps, 1, 0, 0); }
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- IDVRCreateIPCam ----
  HRESULT SearchIPCam(int option, int* count) override;
  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;
  HRESULT GetIPCamModel(char* ipAddress, int port, char* user, char* password, char* model, char* extra) override;
  HRESULT GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port, char* extra) override;

  // ---- IQVNetDevSrcCtrl ----
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  void Disconnect() override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;
  HRESULT LoadRTSPClient(char*) override { return S_OK; }
  HRESULT SetRTSPCommand(char* text) override;
  HRESULT SetRTSPTransport(int) override { return 0; }

  // ---- IQVNetDevStreamProfile ----
  HRESULT InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password, char* model) override;
  HRESULT DeinitProfileCtrl() override;
  HRESULT LoadProfiles() override { return 0; }
  HRESULT GetCountOfProfiles(int* count) override;
  HRESULT GetProfileNameSize(int index, int* size) override;
  HRESULT GetProfileName(int index, char* buffer, int size) override;
  HRESULT Reserved1() override { return 0; }
  HRESULT GetProfileSettingsSize(int, int* size) override { return ZeroSize(size); }
  HRESULT GetProfileSettings(int, char* buffer, int size) override { return EmptyText(buffer, size); }
  HRESULT GetProfileCodecCapSize(int, int* size) override { return ZeroSize(size); }
  HRESULT GetProfileCodecCap(int, char* buffer, int size) override { return EmptyText(buffer, size); }
  HRESULT GetProfileCapSize(int, const char*, int* size) override { return ZeroSize(size); }
  HRESULT GetProfileCap(int, const char*, char* buffer, int size) override { return EmptyText(buffer, size); }
  HRESULT SetProfileSettings(int, char*) override { return 1; }

  // ---- IQVNetDevExtDataCallback ----
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;

  // ---- the sinks (media clients' threads, event client's window thread) ----
  void DeliverFrame(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height, char* data) override;
  void VideoReady() override { m_videoReady.Set(); }
  void AudioReady() override { m_audioReady.Set(); }
  void MediaStatus(int32_t status) override;
  int OnEventText(const char* text) override;

  // ---- object lifetime ----
  void StopObjectThreads() override;
  void RequestObjectStop() override;
  bool OnObjectThread() const override;

  // ---- device queries (of the profiles and the identification) ----
  // 1 when the request went through; *smart 1 only for the answer "1".
  int QueryIsSmartCam(const std::string& address, int port, bool https, bool* smart);
  int QueryCameraCount(const std::string& address, int port, const std::string& user, const std::string& password,
                       std::optional<int>* count);
  int QueryCameraTypes(const std::string& address, int port, const std::string& user, const std::string& password,
                       int count);

  // ---- for tests ----
  std::vector<Profile> Profiles();
  int CameraTypeOf(const std::string& profileName);
  std::string CurrentProfile();
  int EventPort() const { return m_nEventPort; }
  std::string StoredVideoUrl();
  std::string StoredAudioUrl();
  CMediaSink& Sink() { return m_sink; }
  bool HasVideoClient();
  bool HasEventClient();
  int StallCount() const { return m_nStallCount; }
  int MediaClientsMade() const { return m_clientsMade; }
  // The watchdog's period for objects connected from now on (tests shorten it).
  static void SetWatchdogPeriodForTesting(UINT ms);
  // The event client's reconnect period for clients made from now on.
  static void SetEventRetryForTesting(uint32_t ms);
  // The local IPv4 addresses the search reads instead of the system's (empty function: system's).
  using AddressTable = std::function<std::vector<std::string>()>;
  static void SetAddressTableForTesting(AddressTable table);
  // The candidates the search probes instead of the ones of the local addresses.
  static void SetSearchCandidatesForTesting(std::function<std::vector<std::string>()> candidates);
  // Runs the watchdog's tick now, on the device window (tests).
  void RunWatchdogTickForTesting();

 private:
  static HRESULT ZeroSize(int* size) {
    if (size) *size = 0;
    return 0;
  }
  static HRESULT EmptyText(char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }

  // The media clients' sink relay: marks the thread as the object's while it runs.
  class MediaRelay : public IMediaClientSink {
   public:
    explicit MediaRelay(CDvrCamDevice* device) : m_device(device) {}
    int OnMediaEvent(int stream, int kind, const void* data, int length, uint32_t, uint32_t) override;

   private:
    CDvrCamDevice* m_device;
  };
  class SearchTask : public IMsgWindowTask {
   public:
    explicit SearchTask(CDvrCamDevice* device) : m_device(device) {}
    HRESULT Slot4() override {
      m_device->ProbeLoop();
      return S_OK;
    }

   private:
    CDvrCamDevice* m_device;
  };

  struct Endpoint {  // what a Connect was given, for the watchdog's server check
    std::string address;
    int port = 80;
    std::string user, password;
    int cameraId = 0;
  };

  int Cgi(const std::string& url, const std::string& user, const std::string& password, std::string* reply, int cameraId);
  // One server query over HTTP then HTTPS (HTTP skipped when httpsOnly).
  int ServerQuery(const Endpoint& e, const char* path, bool httpsOnly, bool* viaHttps, std::string* reply);
  // The event query over HTTP then HTTPS (HTTP skipped when httpsOnly): 1 with *viaHttps, 0 when both failed.
  int EventServerQuery(const Endpoint& e, bool httpsOnly, bool* viaHttps, std::string* reply);
  int RtspServerQuery(const Endpoint& e, bool httpsOnly, bool* viaHttps, std::string* reply);
  // The media and event clients for the current profile; under no lock of the caller's.
  void MakeClients(const Endpoint& e, const RtspServerInfo& rtsp, int eventPort, HRESULT* result);
  IMediaClient* NewMediaClient(int stream, const std::string& url, HRESULT* result);
  void StartWatchdog();
  void WatchdogTick();
  void ServerCheck();
  void ReleaseClients(bool video, bool audio, bool event);
  void ProbeLoop();
  void ProbeCandidate(const std::string& address);
  // The Connect in flight on this thread, read by GetStreamProps's wait.
  const netdev::ConnectInFlight* m_inFlight = nullptr;

  CMediaSink m_sink{*this};
  MediaRelay m_relay{this};
  SearchTask m_searchTask{this};

  std::mutex m_profileLock;
  std::vector<Profile> m_ListProfile;
  std::string m_szCurProfile = "Video Stream 1";  // under m_profileLock

  // The clients and what made them: created and released by Connect, Disconnect and the watchdog.
  std::mutex m_clientLock;
  IMediaClient* m_pVideoClient = nullptr;
  IMediaClient* m_pAudioClient = nullptr;
  std::shared_ptr<CKorvelDVREvent> m_pEventClient;
  std::string m_szVideoUrl, m_szAudioUrl;
  bool m_stopping = false;  // set by Disconnect and release: nothing new is made
  // The client's media and event text pass through it; muted once the object is being released,
  // the sinks then pass nothing on to the host.
  netdev::CallbackRelay m_callbackRelay{this};
  Endpoint m_endpoint;

  platform::Event m_videoReady{true, false};
  platform::Event m_audioReady{true, false};
  std::atomic<int> m_nEventPort{kDefaultEventPort};
  std::atomic<int> m_nStallCount{0};
  std::atomic<int> m_clientsMade{0};
  // The watchdog's, on the window thread; a Connect while a tick of the one before may still run
  // starts it again from the host's thread.
  std::atomic<uint32_t> m_lastSeenFrames{0};
  CMsgWindowThread m_window;

  std::mutex m_candidateLock;
  std::vector<std::string> m_candidates;
  std::mutex m_foundLock;
};

}  // namespace dvr
