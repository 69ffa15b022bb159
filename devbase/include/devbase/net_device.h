// CNetDevice: the base device object of the drivers, exported by devbase.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/sock_helper.h"
#include "devbase/connect_cut.h"
#include "devbase/dev_lists.h"
#include "devbase/netdev_interfaces.h"
#include "platform/deadline.h"
#include "devbase/retry_pace.h"
#include "platform/socket_io.h"
#include "platform/socket_set.h"
#include "platform/sync.h"
#include "platform/thread.h"

class CUPnPDeviceSeeker;

inline constexpr const char* kModelListFileName = "VUDEZIdiDudazu.ini";
inline constexpr const char* kLatestSettingsFileName = "TmpIPCamLatestSettings.ini";

class NETDEV_EXPORT CNetDevice : public CUnknown,
                                 public IDVRCreateIPCam,
                                 public IQVNetDevSrcCtrl,
                                 public IQVNetDevVideoProcAmp,
                                 public IQVNetDevPTZCtrl,
                                 public IQVNetDevDioCtrl {
 public:
  CNetDevice(const char* deviceName, const char* defaultUser, const char* defaultPassword,
             ULONG streamThreadType);
  explicit CNetDevice(const char* deviceName = nullptr);
  ~CNetDevice() override;

  DECLARE_IUNKNOWN

  // Answers SrcCtrl, VideoProcAmp, CreateIPCam, PTZCtrl, DioCtrl in that order, then IUnknown.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- primary operations the driver classes write or override ----
  virtual int CheckDeviceAlive();
  virtual int BeforeVideoStreaming(SOCKET& video) = 0;
  virtual int StreamingVideoData(SOCKET& video) = 0;
  virtual HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) = 0;
  virtual HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) = 0;
  virtual HRESULT SetVideoProcAmpImpl(LONG property, LONG value) = 0;
  virtual HRESULT AfterConnect() = 0;
  virtual HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps);
  virtual HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) = 0;
  virtual int BeforeAudioStreaming(SOCKET& audio);
  virtual int StreamingAudioData(SOCKET& audio);

  // ---- IDVRCreateIPCam (SearchIPCam, CheckIPCamModel, GetIPCamModel, GetIPCamModelFromSearchEx
  // are the driver's) ----
  HRESULT GetIPCamModelFromSearch(int index, char* model, char* address, int* port) override;
  HRESULT GetSupportedIPCamModelCount(int* count) override;
  HRESULT GetSupportedIPCamModel(int index, char* text) override;
  HRESULT CreateIPCamChannelCreator(char* address, int port, char* user, char* password, bool flag,
                                    IDVRLiveChannel** out) override;
  HRESULT GetIPCamCaps(int modelIndex, _tagIPCAM_SUPPORTED_CAPS* caps) override;

  // ---- IQVNetDevSrcCtrl (QueryStreamMode, LoadRTSPClient, SetRTSPCommand, SetRTSPTransport are
  // the driver's) ----
  // Runs under the main lock. A host's call while the video thread runs ends the base's threads
  // first (within Disconnect's bound) and starts them again at its end. E_FAIL without a host
  // context or address, and when the driver clears the connected flag or its AfterConnect fails.
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                  char* password, int streamNumber, CODEC_TYPE codec, char* model) override;
  // Starts the video thread (mask bit 0) and, while audio is on, the audio thread (bit 1); a
  // thread that exists already is not started again. E_FAIL, nothing started, on an object no
  // host has connected (HostConnected).
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  // For good: wakes the threads (shutdown of their sockets and of every exchange socket of the
  // object, the pause event), joins them, then closes the stream sockets and the HTTP connection.
  // No callback comes after it returns. Exchanges started while it runs fail at once; once the
  // threads are joined, the object's exchanges (image and PTZ calls) work again. Called on one of
  // the stream threads (from inside a callback) it stops them and waits for neither; the host's
  // next Disconnect, Connect or release on its own thread joins them.
  void Disconnect() override;
  _tagVideoParams* GetVideoParams() override { return &m_VideoParams; }
  _tagAudioParams* GetAudioParams() override { return &m_AudioParams; }
  void SetAudio(int on) override { m_bUseAudio = on; }
  int IsCamAlive() override { return m_bConnected; }
  void GetModelName(char* out) override;
  int GetNumbsOfVideoPort() override { return m_nVideoPorts; }

  // ---- IQVNetDevVideoProcAmp ----
  HRESULT GetVideoProcRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmp(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmp(LONG property, LONG value) override;

  // ---- IQVNetDevPTZCtrl: the base answers "not implemented" and ignores every command ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                      _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override {}
  int GetPortocalCounts() override { return 0; }
  void GetSupportedProtocal(int index, PTZ_PROTOCAL* out) override {}
  void PanLeft(bool) override {}
  void PanRight(bool) override {}
  void TiltUp(bool) override {}
  void TiltDown(bool) override {}
  void ZoomIn(bool) override {}
  void ZoomOut(bool) override {}
  void SetPreset(int) override {}
  void GotoPreset(int) override {}
  void IrisOpen(bool) override {}
  void IrisClose(bool) override {}
  void IrisAutoOn() override {}
  void IrisAutoOff() override {}
  void FocusFar(bool) override {}
  void FocusNear(bool) override {}
  void FocusAutoOn() override {}
  void FocusAutoOff() override {}
  void AutopanStart() override {}
  void AutopanStop() override {}
  void Reset() override {}
  void CustomCommand(int, char*) override {}
  void OSDMenu() override {}
  void OSDEnter() override {}
  void SetPanSpeed(int) override {}
  void SetTiltSpeed(int) override {}
  void SetAutopanP1() override {}
  void SetAutopanP2() override {}

  // ---- IQVNetDevDioCtrl: the base answers "not implemented" ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override {}
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override;
  HRESULT SetAlarmInterval(ULONG interval) override;

  // ---- accessors for drivers ----
  char* GetUserNameA() { return m_szUser; }
  char* GetPassword() { return m_szPassword; }
  char* GetIPAddr() { return m_szIPAddr; }
  char* GetBase64Encode() { return m_szBase64Auth; }
  // The host's whole model text as its last Connect gave it (a Connect without one keeps it): a
  // driver that chooses a stream, a codec or a channel from a word of the text reads it here. A
  // copy, taken under its own lock, so any thread may ask.
  std::string HostModelText() const;
  // Written by the base's Connect; a driver whose Connect does not call it writes the text here.
  void SetHostModelText(const std::string& text);
  // Its first 31 characters, what GetModelName gives back and a PTZ description names.
  std::string ModelName() const;
  // What the last Connect aims at, as one consistent copy. A driver's own thread (a worker, a
  // keep-alive, a poller) reads this rather than the fields: a Connect to another camera on a
  // host thread rewrites them field by field while it runs.
  struct ConnectionTarget {
    std::string address;  // as the host gave it
    std::string ip;       // resolved from it
    int httpPort = 0;
    std::string user;
    std::string password;
    int cameraId = 0;
  };
  ConnectionTarget Target() const;
  static char* GetApplicationPath() { return m_szAppPath; }
  int GetHttpPort() const { return m_nHttpPort; }
  int GetCameraID() const { return m_nCameraID; }
  int GetVideoChannel() const { return m_VideoParams.streamIndex; }
  int IsTerminate() const { return m_bTerminate; }
  int IsUseAudio() const { return m_bUseAudio; }
  // The sockets of the object's own exchanges with the device, on whatever thread: a driver gives
  // it to every CSockHelper it makes (the HTTP connection has it already), so Disconnect and
  // release shut them down at once instead of waiting for a slow device.
  platform::SocketSet* ExchangeSockets() { return &m_exchangeSockets; }
  // What a driver's Disconnect tells the camera after the base's (a session-end command, an RTSP
  // TEARDOWN) goes on a new connection, which the base's Disconnect no longer shuts: a courtesy
  // that must not hold Disconnect past its bound when the camera has left the network (its
  // connections unanswered). Taken as the driver's Disconnect begins, this deadline ends that whole
  // exchange, its connect included; its sockets join ExchangeSockets, so a release on another
  // thread cuts it as well.
  static constexpr uint32_t kFarewellMs = 300;
  static platform::Deadline FarewellDeadline() { return platform::Deadline::After(kFarewellMs); }
  // The one pace of the object's loops that ask the device again after a failure (the base's
  // stream threads, a driver's pollers and notification streams, its RTSP clients' and SDK's
  // retries); a stop of the object (netdev::CutConnects) cuts its waits.
  netdev::CRetryPace& RetryPace() { return m_retryPace; }
  // The TCP connections the object's code has begun on this thread (platform::ConnectsBegun): the
  // count of the base's library and of the driver's, which keeps its own (CObjectLifetime names
  // it). A loop reads it around an attempt to book the attempt's connections.
  unsigned ConnectsBegunHere() const {
    return platform::ConnectsBegun() + (m_driverConnectsBegun ? m_driverConnectsBegun() : 0);
  }
  void CountDriverConnects(unsigned (*count)()) { m_driverConnectsBegun = count; }
  _tagVideoParams* VideoParams() { return &m_VideoParams; }
  void* This() const { return Callbacks().context; }
  // Whether a host's Connect has given the object its context; until then it refuses to stream.
  bool HostConnected() const { return This() != nullptr; }
  void SetStreamThreadType(ULONG mask) { m_dwStreamThreadType = mask; }
  void OpenStreamThrds(ULONG mask) { m_dwStreamThreadType = mask; }
  int GetProcAmp(LONG property) const;
  void SetProcAmp(LONG property, int value);
  // Calls the status callback with (host context, code) when one is set.
  void SentEvent(int code) { HostStatus(code); }

  // ---- the host's callbacks ----
  // Every thread that calls the host (the base's stream threads, RTSP clients' and SDKs' threads,
  // a driver's pollers) reads the callbacks and the context as one snapshot, while host threads
  // set them: StartRecieve the data and status callbacks, SetExtDataCallback the extended one and
  // Connect the context. The object keeps no other copy of them: a driver's, a framework's and a
  // relay's calls all go through these.
  struct HostCallbacks {
    void* context = nullptr;
    PFN_DATA_CALLBACK data = nullptr;
    PFN_EXT_DATA_CALLBACK extData = nullptr;
    PFN_STATUS_CALLBACK status = nullptr;
  };
  HostCallbacks Callbacks() const;
  void SetHostCallbacks(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status);
  void SetHostExtDataCallback(PFN_EXT_DATA_CALLBACK extData);
  void SetHostContext(void* context);
  // Each calls its callback of one snapshot with the snapshot's context, on the calling thread,
  // and answers whether one was set; no lock is held meanwhile, so the host may call back in.
  // They are the gate every video frame passes (netdev::CheckPictureForHost): a frame that is no
  // whole picture, or one larger than the host takes, is dropped and counted (GateCounts), and only
  // a frame handed on restarts the silence watch.
  bool HostData(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height, char* data) const;
  bool HostExtData(CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps, int width, int height,
                   char* data) const;
  bool HostStatus(int code) const;
  // The video frames the gate has seen since the object was made.
  struct PictureGateCounts {
    uint64_t handedOn = 0, damaged = 0, tooBig = 0;
  };
  PictureGateCounts GateCounts() const;
  void GetDefaultVideoProps(CODEC_TYPE* codec, int* width, int* height);

  // ---- a host's Connect while the base's threads run ----
  // The video thread holds the main lock for its whole run: a host's Connect (any thread but the
  // object's own) while it runs ends the base's threads first, as Disconnect would and within its
  // bound, and starts them again at its end with the values it stored; so when audioMoves answers
  // true while only the audio thread runs (its values change). The base's Connect does both; a
  // driver whose Connect takes the main lock before it calls them around that part.
  struct StreamThreadsEnded {
    bool video = false, audio = false;
  };
  // ---- the deadline of a Connect (netdev::ConnectInFlight) ----
  // The limit of the whole of the driver's Connect: the requests it needs, each at the limit of one
  // of them. The base's: three requests (the identification, the stream properties and the
  // driver's AfterConnect) at the receive limit of its HTTP exchanges. A driver or framework whose
  // Connect needs other requests or other limits names its own.
  virtual netdev::ConnectDeadline ConnectLimit() const;
  // Called from the deadline's thread once it has passed: shuts down every socket the Connect may
  // be waiting on, so its exchanges fail at once, without ending the object's threads. The base's
  // body shuts its exchange sockets; a driver whose Connect exchanges over sets of its own shuts
  // them too, and opens them again in OpenConnectExchanges (on the Connect's thread, as it
  // returns, unless a Disconnect came meanwhile).
  virtual void ShutConnectExchanges();
  virtual void OpenConnectExchanges();
  // Stops the stream clients a Connect opens (the host's RTSP client, whose Open only its Stop
  // cuts). A driver's Disconnect calls it once it has cut the object's Connects; while a Connect it
  // cut still runs, the wait for it (netdev::WaitForCutConnects) calls it again, so an Open that
  // Connect began only after the first stop (it was still identifying) is cut too. None by default.
  virtual void StopStreamClients() {}

  StreamThreadsEnded EndStreamThreadsForConnect(const netdev::ConnectInFlight& inFlight,
                                                const std::function<bool()>& audioMoves = {});
  void RestartStreamThreads(StreamThreadsEnded ended, const netdev::ConnectInFlight& inFlight);

  // ---- a host's Connect with other connection values ----
  // The address, login, ports and camera id are written by the base's Connect under the main lock,
  // which a driver's own threads (a keep-alive, a command worker) cannot take: the video thread
  // holds it while it streams. A host's Connect whose values differ from the stored ones (where
  // the base's audio thread is ended for the same reason) calls EndConnectionReaders on its own
  // thread, without the main lock and before it writes any of them: a driver ends and joins there
  // every thread of its own that reads them, and answers true when it ended one. Unless a
  // Disconnect came meanwhile, the Connect's end then calls StartConnectionReaders, again without
  // the main lock, where the driver starts them again over the values now stored. The base's
  // bodies end nothing and start nothing.
  virtual bool EndConnectionReaders() { return false; }
  virtual void StartConnectionReaders() {}

  // ---- the stream's silence limit ----
  // A stream that hands the host no picture for the driver's silence limit is lost, whatever keeps
  // the pictures back (a camera that trickles or stalls, a part without end, pictures too big to
  // take). Every video frame the gate hands to the host restarts the watch (DeliverData, HostData
  // and HostExtData, on any thread), and the video thread restarts it when a stream begins (its
  // first round after StartRecieve, a pause or a failed round), not at each round of it: a driver's
  // stream loop cuts its reads at PictureWatch().Wait(...) and ends with its lost-stream status
  // once PictureWatch().Passed(), and a StreamingVideoData that returns after each round of its
  // own is ended by the video thread with NETDEV_STATUS_NO_DATA once the limit has passed, so the
  // host hears of it within the limit either way. Whichever thread delivers (the video thread
  // inside a round, an RTSP client's, an SDK's), a watch of the base's own runs from StartRecieve
  // to Disconnect: once the host has heard neither a picture nor a status for the limit and a
  // moment more (the driver's own report comes first), it reports the silence status, and again
  // after each further limit of silence. A driver names its limit (and, when it reports another
  // code for a lost stream, that code) in its constructor; the base's (kInfinite) never passes.
  void SetPictureSilenceLimit(uint32_t ms);
  void SetPictureSilenceStatus(int code) { m_silenceStatus = code; }
  const platform::SilenceWatch& PictureWatch() const { return m_pictureWatch; }
  // For a driver whose stream begins on a thread of its own rather than the base's video thread.
  void RestartPictureWatch() { m_pictureWatch.Restart(); }
  // For a stream loop with nothing of its own to wait on: waits up to ms for the object's stop (a
  // Disconnect, the release, a Connect ending the stream threads); true when it came.
  bool WaitForObjectStop(uint32_t ms) { return m_stopEvent.Wait(ms); }

  // ---- frame delivery ----
  void DeliverData(CODEC_TYPE codec, ULONG frameType, LONG length, int frameRate, int width,
                   int height, char* data);

  // ---- stored stream defaults (TmpIPCamLatestSettings.ini) ----
  void LoadDefStreamsPropsFromeINIFile(int channel);
  void SetDefStreamsPropsToINIFile(int channel);
  // Plausible: width > 175, height > 143, width <= 5120 and 1 <= width / height <= 3. With reset an
  // implausible size becomes 640 x 480. The result judges the size as given.
  static bool IsValidVideoSize(int* width, int* height, bool reset);
  static std::string LatestSettingsPath();
  // Codec name of the settings file and back.
  static const char* CodecSettingName(int codec);
  static CODEC_TYPE CodecFromSettingName(const char* name);

  // ---- model and search lists ----
  void LoadModelListFromeINIFile(const char* deviceName);
  void AddModelToSupportedList(const char* name) { m_ModelList.Add(name); }
  void ClearSupportedModelList() { m_ModelList.Clear(); }
  HRESULT AddSearcheDevInfo(const char* model, const char* address, int port);
  int GetSearchedDevCounts() const { return m_SearchedDevList.GetDevCounts(); }
  void ClearSearchedDevInfo() { m_SearchedDevList.Clear(); }

  // ---- UPnP search (process-wide) ----
  HRESULT SearchIPCamByUPnP(const char* type);
  static void ResetUPnPSearchingStuff();
  int GetUPnP_DeviceCounts();
  HRESULT GetUPnP_PresentationURL(int index, char** out);
  HRESULT GetUPnP_FriendlyName(int index, char** out);
  HRESULT GetUPnP_Type(int index, char** out);
  HRESULT GetUPnP_UniqueDeviceName(int index, char** out);
  HRESULT GetUPnP_Manufacturer(int index, char** out);
  HRESULT GetUPnP_ModelName(int index, char** out);
  HRESULT GetUPnP_ModelNumber(int index, char** out);
  static void OpenUPnPNeededPorts();
  static const char* ModuleSettingsPath() { return m_szModuleIniPath; }

  // ---- HTTP wrappers over m_HttpConnection ----
  int OpenHttpConnection();
  int SendHttpRequest(char* request, int withAuth);
  int GetHttpResponse(unsigned* received, unsigned* status, char* buffer, unsigned size, int timeoutMs);
  int AdvHttpOperation(int withAuth, char* request, unsigned size, unsigned* received,
                       unsigned* status, char** buffer, int timeoutMs);

  // Thread functions of the base's video and audio threads (argument: the device).
  static unsigned MainProc(CNetDevice* device);
  static unsigned AudioRecvThrd(CNetDevice* device);

  // ---- object lifetime (the driver module template calls these; drivers extend them) ----
  // Ends every thread of the object that may call the host or touch the object's members, and
  // joins it; called by the most-derived destructor, before any member of a driver goes. The
  // base's body disconnects when a stream thread exists. A driver with threads of its own stops
  // them here too and calls the base.
  virtual void StopObjectThreads();
  // Asks every thread of the object to end without waiting for any (the last release made on
  // one of them, and the first step of destroying the object). The base's body sets the
  // terminate flag, wakes the stream threads and shuts down every exchange socket.
  virtual void RequestObjectStop();
  // True on a thread of this object (the base's stream threads; a driver adds its own), where
  // the object cannot be destroyed because its destructor would wait for the calling thread.
  virtual bool OnObjectThread() const;
  // True on a thread inside a Connect of this object (netdev::InConnect): an identification made
  // there is the object's own (see CSideIdentification).
  bool InOwnConnect() const;

  // Number of live device objects in the process (for tests and diagnostics).
  static int LiveObjectCount();
  static bool ProcessLockExists();

 protected:
  void InitNetDevice();

 public:
  // Members in declaration order; drivers read and write them directly. The comment above each
  // run says which lock guards it and which threads write it. Host threads are the host's calls;
  // stream threads are the base's video and audio threads and the RTSP clients' threads that
  // call DeliverData; a driver's own threads (workers, keep-alives, pollers) are neither, and
  // read the connection values through Target() rather than the fields below.
  //
  // Atomic; the driver's AfterConnect writes it (host thread, or the video thread's reconnect).
  std::atomic<int> m_bStreamByThreads;
  // The model list: filled at construction, then read only. The searched list: the host's
  // Search and its reads, one host thread at a time (the host does not search concurrently).
  CDevModelList m_ModelList;
  CSearchedIPCamDevInfo m_SearchedDevList;
  // Set at construction, read by every thread.
  char m_szDeviceName[32];
  // m_csMain: held by Connect and for the video thread's whole run (recursive, so a Connect from
  // a callback on that thread passes). m_csAudio: the audio thread's run. m_csHttp: one exchange
  // on m_HttpConnection at a time.
  platform::CritSec m_csMain;
  platform::CritSec m_csAudio;
  platform::CritSec m_csHttp;
  // Set by the driver's AfterConnect, also on the video thread's reconnect, while the host's
  // StartRecieve reads it: an atomic.
  std::atomic<ULONG> m_dwStreamThreadType;
  // Written by host threads, read by the stream threads: atomics. The thread handle: under
  // m_threadLock (StartRecieve, Disconnect).
  std::thread m_hMainThread;
  std::atomic<int> m_bTerminate;
  std::atomic<int> m_bPauseVideo;
  // The connection target, written by Connect under m_csMain (a host thread, or the video
  // thread's reconnect, which writes back the values already there) once the threads that read
  // it without that lock have ended (EndConnectionReaders). Drivers' own threads read Target().
  char m_szAddress[128];
  char m_szIPAddr[64];
  // Read by the RTSP clients' threads in DeliverData while a host's Connect writes it: an atomic.
  std::atomic<int> m_nCameraID;
  int m_nHttpPort;
  // The factory login: set at construction (a driver's INI file may replace it before the first
  // Connect), then read only.
  char m_szDefaultUser[64];
  char m_szDefaultPassword[64];
  // The login and its Basic form: written by Connect under m_csMain, like the target above.
  char m_szUser[64];
  char m_szPassword[64];
  char m_szBase64Auth[256];
  // Atomics: Connect, Disconnect and the stream threads write them.
  std::atomic<int> m_bConnected;
  std::atomic<int> m_bUseAudio;
  // Set at construction, read only.
  int m_nVideoPorts;
  // Used under m_csHttp; Disconnect shuts its socket down from any thread through the exchange
  // socket set.
  CSockHelper m_HttpConnection;
  // The stream sockets: their values under m_sockLock (Disconnect shuts them down while the
  // thread that owns them blocks on them); read and written by the video and the audio thread.
  SOCKET m_sockVideo;
  // The records the host copies at any time: every field through the relaxed accessors of
  // devbase/netdev_types.h (Store*/Load*, CopyVideoParams/CopyAudioParams). Written by Connect,
  // the driver's stream settings and the stream threads.
  _tagVideoParams m_VideoParams;
  SOCKET m_sockAudio;
  // Under m_threadLock, like m_hMainThread.
  std::thread m_hAudioThread;
  _tagAudioParams m_AudioParams;
  // The image values the host reads and sets (host threads); a driver that writes them from a
  // thread of its own guards them with a lock of its own.
  int m_ProcAmp[4];
  // The stored stream defaults: under m_defaultsLock (GetDefaultVideoProps and its writers), the
  // audio codec relaxed.
  CODEC_TYPE m_DefaultCodec;
  int m_nDefaultWidth;
  int m_nDefaultHeight;
  CODEC_TYPE m_DefaultAudioCodec;

  // Process-wide statics.
  static char m_szAppPath[256];
  static int m_cNetDevObjCount;
  static platform::CritSec* m_pCriSec;
  static CUPnPDeviceSeeker* m_pUPnPSeeker;
  static int m_fUPnPSeeking;
  static int m_fUPnPSearched;
  static platform::Event* m_hEvtTerminateSeeking;
  static char m_szModuleIniPath[260];

 private:
  void ConstructCommon(const char* deviceName, const char* defaultUser, const char* defaultPassword,
                       ULONG streamThreadType);
  // Closes *sock under m_sockLock and marks it -1.
  void CloseStreamSocket(SOCKET* sock);
  // A new TCP socket in *sock (published under m_sockLock, so Disconnect can shut it down while the
  // connect waits), connected to the device at port. False (and *sock closed) on failure.
  bool OpenStreamSocket(SOCKET* sock, int port, int rcvBufSize);
  // Starts the chosen base threads the mask selects that do not exist yet; m_threadLock held.
  void StartStreamThreads(bool video, bool audio);
  // Waits for a base thread to end: reported in the log after limitMs, joined in any case.
  void JoinStreamThread(std::thread& thread, platform::Event& done, uint32_t limitMs, const char* name);
  // Waits until a base thread has left its loop (done), whoever joins it: reported in the log
  // after limitMs.
  void WaitStreamThreadLeft(platform::Event& done, uint32_t limitMs, const char* name);
  // The gate of HostData, HostExtData and DeliverData: true to hand the frame on; counts it and,
  // for a video frame handed on, restarts the silence watch.
  bool PassGate(CODEC_TYPE codec, ULONG kind, LONG length, int width, int height, const char* data) const;
  // The base's silence watch (see SetPictureSilenceLimit): started once the host wants the stream
  // and a limit is named (m_watchLock held), stopped by RequestObjectStop, joined by Disconnect.
  void StartSilenceWatchLocked();
  void JoinSilenceWatch();
  static void SilenceWatchProc(CNetDevice* d);

  // Guards the stored stream defaults (m_DefaultCodec, m_nDefaultWidth, m_nDefaultHeight): a
  // host's Connect loads them while an RTSP client's thread compares and stores them in
  // DeliverData. Never held while the host is called.
  mutable std::mutex m_defaultsLock;
  // The channel the stored defaults were loaded for (under m_defaultsLock): a picture that moves
  // them is stored under that channel, also while a Connect with another camera id has loaded the
  // new channel's defaults and not yet taken its camera id.
  int m_defaultsChannel = 0;
  // Signalled when a base thread leaves its loop; lets Disconnect report a slow thread.
  platform::Event m_videoDone{true, true};
  platform::Event m_audioDone{true, true};
  // Every exchange socket of the object; shut down by RequestObjectStop, open again once
  // Disconnect has joined the threads.
  platform::SocketSet m_exchangeSockets;
  // Set by Disconnect: ends the waits of the stream threads between rounds.
  platform::Event m_stopEvent{true, false};
  netdev::CRetryPace m_retryPace;
  unsigned (*m_driverConnectsBegun)() = nullptr;
  // Guards the values of m_sockVideo and m_sockAudio so Disconnect can shut a socket down while a
  // stream thread, which holds the main or audio lock, is blocked on it.
  std::mutex m_sockLock;
  // Guards starting and joining the two thread handles (StartRecieve, Disconnect).
  mutable std::mutex m_threadLock;
  // The copy Target() gives, written by Connect once the fields hold the new values.
  mutable std::mutex m_targetLock;
  ConnectionTarget m_target;
  // The host's model text (HostModelText), written by Connect.
  mutable std::mutex m_modelTextLock;
  std::string m_modelText;
  // The time since the last picture (see SetPictureSilenceLimit): restarted on any thread that
  // hands the host a picture (HostData is const: the watch is not the object's state the host
  // sees), read by the stream's reading thread; atomic inside.
  mutable platform::SilenceWatch m_pictureWatch;
  // Ids of the running video and audio threads, each set by the thread itself before it can call
  // the host; read without m_threadLock.
  std::atomic<std::thread::id> m_videoThreadId{};
  std::atomic<std::thread::id> m_audioThreadId{};
  // The gate's counts (PassGate, on any thread); the video thread tells by the pictures handed on
  // a round that brought none.
  mutable std::atomic<uint64_t> m_gateHandedOn{0}, m_gateDamaged{0}, m_gateTooBig{0};
  // The base's silence watch: its thread (under m_watchLock), its stop, whether the host wants the
  // stream (StartRecieve until RequestObjectStop), the code it reports, when the host last heard a
  // status (HostStatus, on any thread), whether the video thread is inside a round of
  // StreamingVideoData (between rounds it reports itself), and the watch thread's id.
  std::mutex m_watchLock;
  std::thread m_watchThread;
  platform::Event m_watchStop{true, false};
  std::atomic<bool> m_watchArmed{false};
  std::atomic<int> m_silenceStatus{NETDEV_STATUS_NO_DATA};
  mutable std::atomic<platform::Deadline::Clock::rep> m_lastStatusAt{0};
  std::atomic<bool> m_inStreamingRound{false};
  std::atomic<std::thread::id> m_watchThreadId{};
  // The host's callbacks and context (Callbacks): copied whole under the lock, which is never held
  // while the host is called.
  mutable std::mutex m_callbacksLock;
  HostCallbacks m_callbacks;
};
