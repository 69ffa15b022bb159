// A driver library for the tests of the drivers that run other drivers (pseudo_cam): it answers
// from a script, the INI file beside its own library, and writes every call it gets to a log
// beside it, one line a call, so a test can copy it under several names into a folder, give each
// copy a script and read what each was asked. After StartRecieve a frame thread of its own
// delivers a small frame every 10 ms until Disconnect or release.
//
// Script ([Stub] of "<library>.ini"; every key optional):
//   Brand=X                 brand of the model texts ("X - <model>"); "Stub"
//   Version=2012110101      GetDriverVersion; 0 leaves IQVNetDevDriverInfo out
//   Models=M1(Main),M2      the supported-model list, each entry "<brand> - <entry>"
//   Identify=0              the answer of CheckIPCamModel / GetIPCamModel; missing: E_FAIL
//   IdentifyModel=M1        the model text identified ("<brand> - M1")
//   Search=10.0.0.5:80:M1 10.0.0.6:81:M2   the devices a search finds
//   Ptz=1, PtzInit=0        IQVNetDevPTZCtrl answered, and what its InitPTZCtrl answers
//   Dio=1, DioInit=0        IQVNetDevDioCtrl answered, and what its InitDioCtrl answers
//   Connect=0               what Connect answers
//   ExtData=1               IQVNetDevExtDataCallback answered
// Log ("<library>.log"): "<Method> <arguments>" a line; every copy in a folder also adds
// "<file name> <Method> <arguments>" to the folder's "calls.log". Frames carry "STUB <file name>".
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "devbase/netdev_interfaces.h"
#include "platform/thread.h"
#include "platform/unknown.h"

class CStubSubDriver : public CUnknown,
                       public IDVRCreateIPCam,
                       public IQVNetDevSrcCtrl,
                       public IQVNetDevPTZCtrl,
                       public IQVNetDevDioCtrl,
                       public IQVNetDevDriverInfo,
                       public IQVNetDevExtDataCallback {
 public:
  CStubSubDriver();
  ~CStubSubDriver() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // The frame thread is the object's own: a last release on it is finished on the joiner.
  bool OnObjectThread() const { return m_frames.IsCurrent(); }
  void RequestObjectStop() { m_frames.RequestStop(); }
  void StopObjectThreads() { m_frames.JoinForever(); }

  // ---- IDVRCreateIPCam ----
  HRESULT SearchIPCam(int mode, int* count) override;
  HRESULT GetIPCamModelFromSearch(int index, char* model, char* address, int* port) override;
  HRESULT GetSupportedIPCamModelCount(int* count) override;
  HRESULT GetSupportedIPCamModel(int index, char* text) override;
  HRESULT CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) override;
  HRESULT CreateIPCamChannelCreator(char*, int, char*, char*, bool, IDVRLiveChannel**) override { return E_NOTIMPL; }
  HRESULT GetIPCamCaps(int modelIndex, _tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* extra) override;
  HRESULT GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port, char* extra) override;

  // ---- IQVNetDevSrcCtrl ----
  HRESULT Connect(void* context, char* address, int cameraId, int port, char* user, char* password, int streamNo,
                  CODEC_TYPE codec, char* model) override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  _tagVideoParams* GetVideoParams() override { return &m_video; }
  _tagAudioParams* GetAudioParams() override { return &m_audio; }
  void SetAudio(int on) override { Log("SetAudio " + std::to_string(on)); }
  int IsCamAlive() override { return 1; }
  void GetModelName(char* out) override;
  int GetNumbsOfVideoPort() override { return 1; }
  HRESULT QueryStreamMode(int, int* driverMode) override;
  HRESULT LoadRTSPClient(char* path) override;
  HRESULT SetRTSPCommand(char* text) override;
  HRESULT SetRTSPTransport(int transport) override;

  // ---- IQVNetDevPTZCtrl: each call logged ----
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override { Log("DeinitPTZCtrl"); }
  int GetPortocalCounts() override { return 0; }
  void GetSupportedProtocal(int, PTZ_PROTOCAL*) override {}
  void PanLeft(bool start) override { Log(std::string("PanLeft ") + (start ? "1" : "0")); }
  void PanRight(bool start) override { Log(std::string("PanRight ") + (start ? "1" : "0")); }
  void TiltUp(bool) override { Log("TiltUp"); }
  void TiltDown(bool) override { Log("TiltDown"); }
  void ZoomIn(bool start) override { Log(std::string("ZoomIn ") + (start ? "1" : "0")); }
  void ZoomOut(bool) override { Log("ZoomOut"); }
  void SetPreset(int preset) override { Log("SetPreset " + std::to_string(preset)); }
  void GotoPreset(int preset) override { Log("GotoPreset " + std::to_string(preset)); }
  void IrisOpen(bool) override { Log("IrisOpen"); }
  void IrisClose(bool) override { Log("IrisClose"); }
  void IrisAutoOn() override { Log("IrisAutoOn"); }
  void IrisAutoOff() override { Log("IrisAutoOff"); }
  void FocusFar(bool) override { Log("FocusFar"); }
  void FocusNear(bool) override { Log("FocusNear"); }
  void FocusAutoOn() override { Log("FocusAutoOn"); }
  void FocusAutoOff() override { Log("FocusAutoOff"); }
  void AutopanStart() override { Log("AutopanStart"); }
  void AutopanStop() override { Log("AutopanStop"); }
  void Reset() override { Log("Reset"); }
  void CustomCommand(int code, char*) override { Log("CustomCommand " + std::to_string(code)); }
  void OSDMenu() override { Log("OSDMenu"); }
  void OSDEnter() override { Log("OSDEnter"); }
  void SetPanSpeed(int speed) override { Log("SetPanSpeed " + std::to_string(speed)); }
  void SetTiltSpeed(int speed) override { Log("SetTiltSpeed " + std::to_string(speed)); }
  void SetAutopanP1() override { Log("SetAutopanP1"); }
  void SetAutopanP2() override { Log("SetAutopanP2"); }

  // ---- IQVNetDevDioCtrl ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override { Log("DeinitDioCtrl"); }
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG) override { return E_FAIL; }

  // ---- IQVNetDevExtDataCallback: frames go there instead once one is given ----
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;

  // ---- IQVNetDevDriverInfo ----
  GUID GetDriverClassID() override { return CATID_QVNetDevDriver; }
  GUID GetDriverID() override;
  HRESULT GetDriverName(char* out) override;
  int GetDriverVersion() override { return m_version; }

 private:
  struct Found {
    std::string address;
    int port;
    std::string model;
  };
  void Log(const std::string& line);
  std::string BrandText(const std::string& model) const { return m_brand + " - " + model; }
  void SendFrames();

  std::string m_name;  // the library's file name
  std::string m_logPath;
  std::string m_callsPath;
  std::string m_brand;
  int m_version = 0;
  std::vector<std::string> m_models;
  bool m_identifies = false;
  HRESULT m_identifyAnswer = E_FAIL;
  std::string m_identifyModel;
  std::vector<Found> m_search;
  bool m_ptz = false, m_dio = false, m_ext = false;
  HRESULT m_ptzInit = S_OK, m_dioInit = S_OK, m_connect = S_OK;
  std::string m_model;  // given to Connect

  std::mutex m_logLock;
  _tagVideoParams m_video{};
  _tagAudioParams m_audio{};
  void* m_context = nullptr;
  PFN_DATA_CALLBACK m_data = nullptr;
  std::atomic<PFN_EXT_DATA_CALLBACK> m_extData{nullptr};
  platform::WorkerThread m_frames;
};
