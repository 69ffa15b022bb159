// CPixordDevice: PiXORD cameras. Video and audio from the skeleton's IRTSPClient form; settings,
// image values, PTZ and digital I/O over HTTP in whichever of the two CGI families the camera
// answers (identification decides, once per object). A model query refused with 401 is tried
// once more with the factory login of the driver's INI.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "common/driver_ini.h"
#include "pixord_pages.h"
#include "rtsp_skeleton/rtsp_device.h"

namespace pixord {

class CPixordDevice : public rtsp_cgi::CRtspDevice<IRTSPClient> {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{
      .upnp = {"PIXORD", true, rtsp_cgi::UpnpModelField::kModelNumber, "PIXORD", nullptr}};

  static constexpr const char* kBrandNames[] = {"PiXORD"};
  static constexpr const char* kDriverName = "PiXORD";
  static constexpr GUID kDriverId = platform::Guid("{10C9A8C1-D291-492E-AA37-507848ADD73D}");
  static constexpr int kDriverVersion = 2009040700;

  CPixordDevice();
  explicit CPixordDevice(const netdev::DefaultLogin& login);

  // ---- IDVRCreateIPCam ----
  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;

  // ---- stream ----
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;
  // Opens the client on the session path of the stream the model text names ("(Stream n)", n from
  // 1 to 3), else of the record's stream index; a stream past the third is refused (E_FAIL).
  HRESULT AfterConnect() override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // ---- image values (0 contrast, 1 brightness, 2 saturation, 3 hue) ----
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;

  // ---- PTZ: requests on the calling thread, failures silent ----
  // Identifies the camera (a full Connect of this object unless it is connected already, which
  // then keeps its stream), then reads the var.htm family's serial device or sets up the sm.cgi
  // family's serial line from the record's first four fields.
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void DeinitPTZCtrl() override {}
  void PanLeft(bool start) override { Move(start, "left", "&rpan=", m_nPanSpeed); }
  void PanRight(bool start) override { Move(start, "right", "&rpan=", -m_nPanSpeed); }
  void TiltUp(bool start) override { Move(start, "up", "&rtilt=", m_nTiltSpeed); }
  void TiltDown(bool start) override { Move(start, "down", "&rtilt=", -m_nTiltSpeed); }
  void ZoomIn(bool start) override { Move(start, "zoomin", "&rzoom=", 3); }
  void ZoomOut(bool start) override { Move(start, "zoomout", "&rzoom=", -3); }
  void SetPreset(int preset) override { Preset("save_preset", "&set_preset=", preset); }
  void GotoPreset(int preset) override { Preset("go_preset", "&goto_preset=", preset); }
  void IrisOpen(bool start) override { SmPtz(start ? "irisopen" : "stop"); }
  void IrisClose(bool start) override { SmPtz(start ? "irisclose" : "stop"); }
  void FocusFar(bool start) override { SmPtz(start ? "focusout" : "stop"); }
  void FocusNear(bool start) override { SmPtz(start ? "focusin" : "stop"); }
  void AutopanStart() override { SmPtz("autopan_star"); }
  void AutopanStop() override { SmPtz("autopan_stop"); }
  void SetPanSpeed(int speed) override { SetSpeed(speed, &m_nPanSpeed); }
  void SetTiltSpeed(int speed) override { SetSpeed(speed, &m_nTiltSpeed); }

  // ---- digital I/O ----
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  void DeinitDioCtrl() override {}
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  // The states InitDioCtrl read; before a successful InitDioCtrl E_FAIL, an index outside the
  // counts E_INVALIDARG.
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int port, int* state) override;
  // Switches the output at the camera InitDioCtrl named; S_OK for a 200 answer.
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG) override { return 0; }

  // Read by the tests.
  bool VarHtmFamily() const { return m_bVarHtmFamily.load() != 0; }
  int PtzModel() const { return m_nPtzModel; }
  int PanSpeed() const { return m_nPanSpeed; }
  int TiltSpeed() const { return m_nTiltSpeed; }

 protected:
  void BuildStreamUrl(char* url, size_t size) override;

 private:
  // One exchange with one more try when the request could not be sent.
  rtsp_cgi::CgiAnswer Get(const rtsp_cgi::CgiTarget& target, std::string_view request, size_t replySize, int waitMs);
  // GetStreamProps's reading under the driver lock; true when the camera answered 401.
  bool ReadStreamSettings(_tagVideoParams* video, _tagAudioParams* audio);
  void Move(bool start, const char* command, const char* parameter, int step);
  void Preset(const char* command, const char* parameter, int preset);
  void SmPtz(const char* command, std::optional<int> point = std::nullopt);
  void VarHtmPtz(const std::string& parameter);
  void SetSpeed(int speed, std::atomic<int>* held);
  HRESULT ReadState(bool input, int port, int* state);

  const netdev::DefaultLogin m_fallback;
  std::atomic<int> m_bVarHtmFamily{0};
  char m_szSessionPath[3][64] = {};  // under m_csLock
  int m_nStreamIndex = 0;             // the URL's, set by AfterConnect under m_csLock
  std::atomic<int> m_nPanSpeed{3}, m_nTiltSpeed{3};
  std::atomic<int> m_nPtzModel{0};

  std::mutex m_dioLock;  // the counts and states
  int m_nInputCount = 1, m_nOutputCount = 1;
  bool m_bDioRead = false;
  int m_pInputStatus[kMaxDioPorts] = {};
  int m_pOutputStatus[kMaxDioPorts] = {};
};

}  // namespace pixord
