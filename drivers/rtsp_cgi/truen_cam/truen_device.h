// CTruenDevice: TRUEN cameras and video servers. H.264 (and AAC or G.711 audio) from the
// skeleton's IRTSPClient form; settings, image values, PTZ and digital I/O through the camera's
// httpapi pages; the LAN search by its own UDP broadcast. Image changes and PTZ commands run one
// at a time on a message worker; a request refused with 401 is tried once more with the factory
// login of the driver's INI.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "common/driver_ini.h"
#include "platform/msg_thread.h"
#include "rtsp_skeleton/rtsp_device.h"
#include "truen_httpapi.h"

namespace truen {

// The worker's message codes: 0 to 3 the image properties, 4 to 17 the PTZ operations.
enum WorkerCode : uint32_t {
  kPanLeft = 4, kPanRight, kTiltUp, kTiltDown, kZoomIn, kZoomOut, kIrisOpen, kIrisClose, kFocusFar, kFocusNear,
  kIrisAuto, kFocusAuto, kPresetSet, kPresetGoto, kQuit
};
// The text after "PTZ_CHANNEL=1&" for a PTZ code with its argument, speeds held to 1..10; empty
// for a code that is no PTZ operation.
std::string PtzText(uint32_t code, int argument, int panSpeed, int tiltSpeed);
// The WriteParam request of an image change, empty for a property outside 0 to 3.
std::string ImageChangeRequest(int property, int value);
int PanSpeedOf(int speed);
int TiltSpeedOf(int speed);

class CTruenDevice : public rtsp_cgi::CRtspDevice<IRTSPClient> {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{.createIPCamSlots = 12, .srcCtrlSlots = 16};

  static constexpr const char* kBrandNames[] = {"TRUEN"};
  static constexpr const char* kDriverName = "TRUEN";
  static constexpr GUID kDriverId = platform::Guid("{7677D258-26E8-45B2-8F99-37B1EC6E45E4}");
  static constexpr int kDriverVersion = 2010051100;

  CTruenDevice();
  explicit CTruenDevice(const netdev::DefaultLogin& login);
  ~CTruenDevice() override;

  // ---- IDVRCreateIPCam ----
  // The broadcast search; replies are taken until none came for 7 s. The wait argument is not used.
  HRESULT SearchIPCam(int, int* count) override;
  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;

  // ---- stream ----
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  HRESULT AfterConnect() override;
  // A host's Connect with other values: the worker's image changes read the address, port and
  // login, so a running worker is ended (its request cut, its queue dropped) before they change
  // and started again once they are stored.
  bool EndConnectionReaders() override;
  void StartConnectionReaders() override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- image values (0 contrast, 1 brightness, 2 saturation, 3 hue) ----
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;

  // ---- digital I/O ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override {}
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 1; }
  HRESULT SetAlarmInterval(ULONG) override { return E_NOTIMPL; }

  // ---- PTZ ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override { StopWorker(); }
  void PanLeft(bool) override { Post(kPanLeft); }
  void PanRight(bool) override { Post(kPanRight); }
  void TiltUp(bool) override { Post(kTiltUp); }
  void TiltDown(bool) override { Post(kTiltDown); }
  void ZoomIn(bool) override { Post(kZoomIn); }
  void ZoomOut(bool) override { Post(kZoomOut); }
  void IrisOpen(bool) override { Post(kIrisOpen); }
  void IrisClose(bool) override { Post(kIrisClose); }
  void FocusFar(bool) override { Post(kFocusFar); }
  void FocusNear(bool) override { Post(kFocusNear); }
  void IrisAutoOn() override { Post(kIrisAuto, 1); }
  void IrisAutoOff() override { Post(kIrisAuto, 0); }
  void FocusAutoOn() override { Post(kFocusAuto, 1); }
  void FocusAutoOff() override { Post(kFocusAuto, 0); }
  void SetPreset(int preset) override { Post(kPresetSet, preset); }
  void GotoPreset(int preset) override { Post(kPresetGoto, preset); }
  void SetPanSpeed(int speed) override { m_nPanSpeed = PanSpeedOf(speed); }
  void SetTiltSpeed(int speed) override { m_nTiltSpeed = TiltSpeedOf(speed); }

  // ---- object lifetime: the worker is one of the object's threads ----
  void StopObjectThreads() override;
  void RequestObjectStop() override;
  bool OnObjectThread() const override;

  // Read by the tests.
  int PanSpeed() const { return m_nPanSpeed; }
  int TiltSpeed() const { return m_nTiltSpeed; }
  bool Secondary() const { return m_bSecondary; }
  bool WorkerRunning() { return m_Worker.ThreadRunning(); }
  int WorkerQueued() const { return m_Worker.GetThreadMsgCount(); }

 protected:
  void BuildStreamUrl(char* url, size_t size) override;

 private:
  class Worker : public CMsgThread {
   public:
    explicit Worker(CTruenDevice& device) : m_device(device) {}
    std::atomic<std::thread::id> m_id{};

   protected:
    int ThreadMessageProc(uint32_t code, uint32_t flags, void*) override;

   private:
    CTruenDevice& m_device;
  };

  void Post(uint32_t code, int argument = 0) { m_Worker.PutThreadMsg(code, static_cast<uint32_t>(argument), nullptr); }
  void StartWorker();
  void StopWorker();
  void RunImageChange(int property, int value);
  void RunPtz(uint32_t code, int argument);
  // GetStreamProps's pages, under the driver lock; true when one was refused with 401.
  bool ReadStreamSettings(_tagVideoParams* video, _tagAudioParams* audio);
  // m_bSecondary from the model text the host gave.
  void ReadSecondary();
  void PollDio();
  // A held state after the poll; an index outside the camera's count: E_INVALIDARG.
  HRESULT ReadState(bool input, int port, int* state);
  rtsp_cgi::CgiTarget ControlTarget();
  void SetControl(const char* address, int port, const char* user, const char* password);

  const netdev::DefaultLogin m_fallback;
  Worker m_Worker{*this};
  // The worker's connections, cut by Disconnect and release while it waits on a camera.
  platform::SocketSet m_workerSockets;
  std::atomic<bool> m_workerStopping{false};
  std::optional<std::chrono::steady_clock::time_point> m_dwImageWriteTime;  // worker only

  std::mutex m_ctrlLock;  // the control members and the digital states
  std::string m_szCtrlAddress, m_szCtrlUser, m_szCtrlPassword;
  int m_nCtrlPort = 80;
  std::atomic<int> m_nInputCount{0}, m_nOutputCount{0};
  IoStates m_states;
  std::optional<std::chrono::steady_clock::time_point> m_dwDioPollTime;

  std::atomic<int> m_nPanSpeed{5}, m_nTiltSpeed{5};
  std::atomic<bool> m_bSecondary{false};
  char m_szPtzModel[128] = "";
};

}  // namespace truen
