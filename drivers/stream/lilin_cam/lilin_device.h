// CLilinDevice: LILIN IP cameras and video servers. Video comes from the host's RTSP client
// (IRTSPClient form of the RTSP-driver skeleton) at "rtsph264" or "rtspjpeg" on the streaming port
// of the camera's "/http.asp" page; the model, stream and audio settings, image values, six inputs
// and one relay come from the camera's CGI, each request on a connection of its own; pan, tilt,
// zoom, iris, focus and presets are relative step commands.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/driver_ini.h"
#include "lilin_texts.h"
#include "rtsp_skeleton/rtsp_device.h"
#include "stream_readers/multipart_frame.h"
#include "stream_readers/stream_input.h"

namespace lilin_cam {

class CLilinDevice : public rtsp_cgi::CRtspDevice<IRTSPClient> {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{.setupAudio = false, .dioPorts = true};

  static constexpr const char* kBrandNames[] = {"LILIN"};
  static constexpr const char* kDriverName = "LILIN";
  static constexpr GUID kDriverId = platform::Guid("{3082B047-D18C-40E5-A996-711C3FDC24FE}");
  static constexpr int kDriverVersion = 2010051100;
  static constexpr int kInputs = 6;

  // The default login comes from the driver's INI file beside the library ([Login] User, Password).
  CLilinDevice();
  explicit CLilinDevice(const netdev::DefaultLogin& login);

  // ---- IDVRCreateIPCam ----
  // "/server": S_OK with "LILIN - <model>", 1 when the 200 reply mentions "401" (the model text
  // untouched), E_FAIL for no 200 reply or no model number.
  HRESULT CheckIPCamModel(char* address, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override { return netdev::WriteSupportedCaps(caps, 0, 1, 0); }

  // ---- IQVNetDevSrcCtrl ----
  // A model text selects NTSC ("N(") and H.264 or JPEG ("H.264"), then the skeleton's Connect.
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;

  // ---- primary operations ----
  // The request text is the RTSP URL or empty, neither of which opens an HTTP stream: 82, nothing
  // is sent.
  int BeforeVideoStreaming(SOCKET& video) override;
  // The camera's multipart push stream on the base's video thread (parts between
  // "\r\n--myboundary\r\n"); 85 after the fifth miss in a row.
  int StreamingVideoData(SOCKET& video) override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;
  // No client object: E_FAIL. Otherwise the client is opened on the RTSP URL; S_OK.
  HRESULT AfterConnect() override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  // Properties 0 to 3 from the camera's image values (read again when the last reading is more
  // than a second old; E_FAIL when that fails), any other property 0.
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG, LONG) override { return E_NOTIMPL; }

  // ---- IQVNetDevPTZCtrl: one step request a call; a release (false) sends nothing ----
  // The own Connect unless the object is connected already (which then keeps its stream and is
  // identified with the login given), then the capabilities.
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void PanLeft(bool start) override { Step(start, PtzCommand::kPanLeft); }
  void PanRight(bool start) override { Step(start, PtzCommand::kPanRight); }
  void TiltUp(bool start) override { Step(start, PtzCommand::kTiltUp); }
  void TiltDown(bool start) override { Step(start, PtzCommand::kTiltDown); }
  void ZoomIn(bool start) override { Step(start, PtzCommand::kZoomIn); }
  void ZoomOut(bool start) override { Step(start, PtzCommand::kZoomOut); }
  void SetPreset(int preset) override { SendLilinCommand(PtzCommand::kSetPreset, preset); }
  void GotoPreset(int preset) override { SendLilinCommand(PtzCommand::kGotoPreset, preset); }
  void IrisOpen(bool start) override { Step(start, PtzCommand::kIrisOpen); }
  void IrisClose(bool start) override { Step(start, PtzCommand::kIrisClose); }
  void IrisAutoOn() override { SendLilinCommand(PtzCommand::kIrisAutoOn, 0); }
  void IrisAutoOff() override { SendLilinCommand(PtzCommand::kIrisAutoOff, 0); }
  void FocusFar(bool start) override { Step(start, PtzCommand::kFocusFar); }
  void FocusNear(bool start) override { Step(start, PtzCommand::kFocusNear); }
  void FocusAutoOn() override { SendLilinCommand(PtzCommand::kFocusAutoOn, 0); }
  void FocusAutoOff() override { SendLilinCommand(PtzCommand::kFocusAutoOff, 0); }
  void SetPanSpeed(int speed) override { m_panSpeed = speed; }
  void SetTiltSpeed(int speed) override { m_tiltSpeed = speed; }

  // ---- IQVNetDevDioCtrl: six inputs, one relay ----
  void DeinitDioCtrl() override {}
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  // Inputs 0 to 5 (another index E_INVALIDARG), read again when the last reading is more than a
  // second old; E_FAIL when that fails.
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int, int*) override { return E_NOTIMPL; }
  // The one relay, whatever the port: S_OK when the camera answers 200.
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG) override { return E_NOTIMPL; }

  // Read by the tests.
  int RtspPort() const { return m_nRtspPort; }
  bool Ntsc() const { return m_ntsc; }
  std::string RequestText();
  int PanSpeed() const { return m_panSpeed; }

 protected:
  void BuildStreamUrl(char* url, size_t size) override;

 private:
  // The CGI request to the connected camera (address, HTTP port, login), its reply read for 3000 ms.
  rtsp_cgi::CgiAnswer Get(const std::string& request, size_t replySize);
  void Step(bool start, PtzCommand command);
  void SendLilinCommand(PtzCommand command, int preset);

  std::mutex m_requestLock;  // the request text: written by a Connect, read by tests
  std::string m_request;
  std::atomic<bool> m_h264Model{true};
  std::atomic<bool> m_ntsc{false};
  std::atomic<int> m_panSpeed{2}, m_tiltSpeed{2};
  const char m_szPtzText[1] = "";
  // The video thread's part reader, whose carried-over bytes outlive a connection.
  stream_readers::CMultipartFrameReader m_reader{stream_readers::kLilinMultipart};
  std::mutex m_ioLock;  // the counts, the states and the time of their reading
  int m_inputCount = 0, m_outputCount = 0;
  std::array<int, kInputs> m_inputs{};
  std::optional<std::chrono::steady_clock::time_point> m_tInputQuery;
};

}  // namespace lilin_cam

using CLilinDriver = netdev::CDriverModule<lilin_cam::CLilinDevice>;
