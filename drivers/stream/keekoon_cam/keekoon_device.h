// CKeekoonDevice: Intutek cameras through the maker's streaming library tstch6.so, loaded from the
// driver's folder. The library connects, searches, sends PTZ commands and hands the stream's NAL
// units and audio packets to a session of ours on its own threads; the base's video thread
// supervises the connection and makes a new session after a lost link. Identification is the
// camera's web page. PTZ runs on a connection of its own, through the CGI PTZ worker.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/callback_relay.h"
#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "devbase/net_device.h"
#include "framework_a/cgi_ptz.h"
#include "keekoon_session.h"
#include "platform/deadline.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "tstch6/tstch6.h"

class CKeekoonDevice : public netdev::CDriverDevice {
 public:
  static constexpr const char* kBrandNames[] = {"Intutek"};
  static constexpr const char* kDriverName = "keekoon";
  static constexpr GUID kDriverId = platform::Guid("{F9BD8F55-14F0-4DAA-AC90-492AC8BA2517}");
  static constexpr int kDriverVersion = 2010051100;

  // The PTZ worker's messages (the library's command of each in keekoon_device.cc).
  enum PtzMessage : unsigned { kZoomIn = 1, kZoomOut, kPanLeft, kPanRight, kTiltUp, kTiltDown };

  // The default login comes from the driver's INI file beside the library ([Login] User, Password).
  CKeekoonDevice();
  ~CKeekoonDevice() override;

  // ---- IDVRCreateIPCam ----
  // The library's enumeration, in its order; E_POINTER without count.
  HRESULT SearchIPCam(int, int* count) override;
  // "GET /": 0 with "Intutek - IPCamera" for the camera's page, 1 for a page holding "401", E_FAIL
  // otherwise.
  HRESULT CheckIPCamModel(char* address, int port, char* user, char* password, char* model) override;

  // ---- IQVNetDevSrcCtrl ----
  // Logs the library's connection in (7000 ms), then the base's Connect. 82 when the library did
  // not connect (a user, password or address longer than its fields among the causes), else 0.
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  // A session on the connected library, then the base's threads; 0 whatever happened.
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  // The base's threads, the session (stopped, and freed once its thread has ended), the connection.
  void Disconnect() override;
  // No mode is written.
  HRESULT QueryStreamMode(int, int*) override { return S_OK; }

  // ---- primary operations ----
  // Connected: 0. Else the library logs in again (82 on failure) and a new session starts.
  int CheckDeviceAlive() override;
  int BeforeVideoStreaming(SOCKET&) override { return 0; }
  // One supervision round: a lost link tears the session and the connection down (0, so the next
  // round connects again); else a wait of 3000 ms.
  int StreamingVideoData(SOCKET&) override;
  HRESULT GetVideoProcRangeImpl(LONG, LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetVideoProcAmpImpl(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT SetVideoProcAmpImpl(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT AfterConnect() override { return S_OK; }
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override { return netdev::WriteSupportedCaps(caps, 1, 0, 0); }
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- IQVNetDevPTZCtrl ----
  // Logs the PTZ connection in with the login given and starts the worker; 0 in every case.
  HRESULT InitPTZCtrl(int, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  // Joins the worker and its stop thread, then ends the PTZ connection.
  void DeinitPTZCtrl() override;
  // The start/stop argument is not used: the stop follows 350 ms after the last move.
  void PanLeft(bool) override { m_ptz.PostMove(kPanLeft); }
  void PanRight(bool) override { m_ptz.PostMove(kPanRight); }
  void TiltUp(bool) override { m_ptz.PostMove(kTiltUp); }
  void TiltDown(bool) override { m_ptz.PostMove(kTiltDown); }
  void ZoomIn(bool) override { m_ptz.PostMove(kZoomIn); }
  void ZoomOut(bool) override { m_ptz.PostMove(kZoomOut); }
  // Sent at once on the caller's thread.
  void SetPreset(int n) override { PresetCommand(29, n, n); }
  void GotoPreset(int n) override { PresetCommand(30, n, 0); }
  void FocusFar(bool) override {}
  void FocusNear(bool) override {}
  void Reset() override {}
  // Stored (clamped to 10, negative values as 1); the camera is never sent a speed.
  void SetPanSpeed(int speed) override { m_panSpeed = ClampSpeed(speed); }
  void SetTiltSpeed(int speed) override { m_tiltSpeed = ClampSpeed(speed); }

  // ---- object lifetime ----
  void RequestObjectStop() override;
  void StopObjectThreads() override;
  bool OnObjectThread() const override;

  // The session's delivery, on the library's thread: nothing once the object is stopping.
  void DeliverFromSession(CODEC_TYPE codec, ULONG kind, std::span<const uint8_t> data, int width, int height);

  // Fills the connection's fields (the address resolved, time-out 7000 ms); false, nothing
  // filled, when a text is longer than its field.
  static bool FillConnection(_DVSCONN* c, const char* address, int port, const char* user, const char* password);
  static int ClampSpeed(int speed) { return speed < 0 ? 1 : (speed > 10 ? 10 : speed); }
  int PanSpeed() const { return m_panSpeed; }
  int TiltSpeed() const { return m_tiltSpeed; }
  int StreamKind() const { return m_streamKind; }
  // Run by StartSession between making a session and keeping it (tests order two starts by it).
  void SetBeforeSessionKeptForTesting(std::function<void()> hook) { m_beforeKeptForTesting = std::move(hook); }

 private:
  explicit CKeekoonDevice(const netdev::DefaultLogin& login);

  // Library calls that can wait on the camera are counted, so a cut can end each one: the cut
  // repeats the connection's Disconnect until none is in flight, and no call starts meanwhile.
  class CCalls {
   public:
    // False (the call is not made) while a cut runs.
    bool Enter();
    void Leave() { --m_inFlight; }
    // Any thread but one inside a counted call.
    void Cut(_DVSCONN* connection);
    void BeginCut() { m_cutting = true; }
    void EndCut() { m_cutting = false; }

   private:
    std::atomic<int> m_inFlight{0};
    std::atomic<bool> m_cutting{false};
  };
  template <class F>
  int32_t Counted(CCalls& calls, F&& call);

  // The stream's part of a stop, without waiting: the base's, the supervision wait, and a cut of
  // the connection's calls (PTZ is left alone: it has a connection of its own).
  void StopStreamRequests();
  bool LoadLibrary();
  _DVSCONN* NewConnection();
  // Under the main lock (or before any thread runs): a session on the connected library.
  void StartSession();
  // Takes the session out of the object and stops it; freed at once unless the call comes on its
  // own library thread (then it waits among the stopped ones). The session lock is not held.
  void EndSession();
  // The same for a session already taken out.
  void EndSession(std::unique_ptr<CKeekoonSession> s);
  // Frees the stopped sessions whose threads have ended (all: waits for each).
  void ReapStopped(bool all);
  void PresetCommand(int32_t command, int32_t value1, int32_t value2);
  // The worker's request of a message: the library command as its text ("0" the stop).
  int BuildPtz(unsigned message, int stop, std::string* out);
  // Sends one request: 200 when the library accepted it.
  int SendPtz(const std::string& command);
  // Logs the PTZ connection in again with the PTZ login: true when connected.
  bool PtzConnect();
  void PtzKeepAlive();

  // The library first: everything below may hold its objects.
  std::mutex m_libLock;
  platform::DynLib m_lib;
  PFN_NewDVSConn m_newConn = nullptr;
  PFN_EnumDevices m_enum = nullptr;
  const std::string m_libPath;

  std::atomic<int> m_panSpeed{50}, m_tiltSpeed{100};
  std::atomic<int> m_streamKind{1};

  // Made by the first Connect, never replaced, freed by the destructor.
  std::atomic<_DVSCONN*> m_conn{nullptr};
  CCalls m_connCalls;
  const keekoon::CopyRoutine m_copy;
  // The sessions' frames pass through it (DeliverFromSession); muted once the object's stop is
  // asked. Before the sessions, which may still deliver while they are destroyed.
  netdev::CallbackRelay m_callbackRelay{this};
  std::mutex m_sessionLock;  // the two below; never held while a session is stopped
  std::unique_ptr<CKeekoonSession> m_session;
  std::vector<std::unique_ptr<CKeekoonSession>> m_stopped;
  // The library thread the video thread is joining (a lost link's teardown), so a Disconnect made
  // inside that thread's callback does not wait for the video thread in turn.
  std::atomic<std::thread::id> m_videoJoins{};
  std::function<void()> m_beforeKeptForTesting;
  platform::Event m_wake{true, false};  // set once the object stops: ends the supervision wait
  // The library's session keeps its link up while its camera trickles or holds the pictures
  // back: a session that brought no picture for this long is lost, whatever the link says.
  static constexpr uint32_t kPictureSilenceMs = 7000;
  platform::SilenceWatch m_sessionPictures{kPictureSilenceMs};

  // PTZ: its own connection, made by InitPTZCtrl and freed by DeinitPTZCtrl once the worker's
  // threads are joined. The PTZ lock serialises the worker's and the stop thread's commands; the
  // object lock guards the pointer for the preset calls of host threads.
  std::mutex m_ptzObjectLock;
  std::atomic<_DVSCONN*> m_ptzConn{nullptr};
  CCalls m_ptzCalls;
  std::mutex m_ptzLock;
  std::atomic<int> m_ptzConnected{0};
  std::string m_ptzAddress, m_ptzUser, m_ptzPassword;  // written before the worker starts
  int m_ptzPort = 0;
  char m_ptzInfoText[128] = {};
  generic::CgiPtzWorker m_ptz;
};

using CKeekoonDriver = netdev::CDriverModule<CKeekoonDevice>;
