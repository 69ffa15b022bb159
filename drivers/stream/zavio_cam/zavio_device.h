// CZavioDevice: ZAVIO network cameras, whose settings are "root."-prefixed parameters of the
// camera's param CGI. With the camera's RTSP enabled, video comes from the host's RTSP client
// (IRTSPClient form of the RTSP-driver skeleton) at "video.mp4"; otherwise the driver reads the
// camera's HTTP server-push stream (MPEG-4 or MJPEG parts, audio parts among them) on the base's
// video thread through common's multipart reader. Pan, tilt, zoom, focus, speeds and named presets
// go to the camera's operator CGI.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/driver_ini.h"
#include "common/multipart_reader.h"
#include "rtsp_skeleton/rtsp_device.h"
#include "server_push/push_loop.h"
#include "stream_readers/frame_buffer.h"
#include "zavio_texts.h"

namespace zavio {

class CZavioDevice : public rtsp_cgi::CRtspDevice<IRTSPClient> {
 public:
  // The skeleton's configuration: what this driver takes other than its defaults.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{};

  static constexpr const char* kBrandNames[] = {"ZAVIO"};
  static constexpr const char* kDriverName = "ZAVIO";
  static constexpr GUID kDriverId = platform::Guid("{88335080-337B-42A7-B3C9-C5F43049F6F1}");
  static constexpr int kDriverVersion = 2010051100;

  // The default login comes from the driver's INI file beside the library ([Login] User, Password).
  CZavioDevice();
  explicit CZavioDevice(const netdev::DefaultLogin& login);

  // ---- IDVRCreateIPCam ----
  // The product number: S_OK with "ZAVIO - <number up to its '-'>", 1 when the camera answers
  // "ERROR" (the model text untouched), E_FAIL for no 200 answer or no number.
  HRESULT CheckIPCamModel(char* address, int port, char* user, char* password, char* model) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override { return netdev::WriteSupportedCaps(caps, 1, 1, 0); }

  // ---- IQVNetDevSrcCtrl ----
  // The push stream runs on the base's threads; with RTSP the client streams (E_POINTER without one).
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;

  // ---- primary operations ----
  // Sends the stream request: 82 when it does not go out.
  int BeforeVideoStreaming(SOCKET& video) override;
  // The reply's status line (HTTP/1.0 or HTTP/1.1; 200, 401 and 404 go on), then parts delivered
  // whole, until terminate (0). A short part, a part above the frame cap, a part of unknown type,
  // no boundary, Content-Type or Content-Length within their windows, or a read that waits 5000 ms
  // in vain: 85.
  int StreamingVideoData(SOCKET& video) override;
  // Ports, picture size, RTSP switch and audio codec from the Audio, Image and General.Network
  // groups; nothing is filled when the camera does not answer.
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;
  // RTSP: the client opened on "video.mp4" (E_FAIL without a client object). Push: the stream path
  // and video port by codec.
  HRESULT AfterConnect() override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  // Properties 0 to 3 from the sensor group (read again when the last reading is more than a
  // second old; E_FAIL when that fails), any other property 0.
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  // Property above 3 (or below 0): E_INVALIDARG. S_OK only when the camera answers 200,
  // E_ACCESSDENIED for 401, else E_FAIL.
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;

  // ---- IQVNetDevPTZCtrl: one request a call; a release (false) sends nothing ----
  // The own Connect unless the object is connected already (which then keeps its stream and is
  // identified with the login given); the preset names, the speeds; E_FAIL when the speeds are
  // not answered.
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void TiltUp(bool start) override { Move(start, PtzOp::kTiltUp); }
  void TiltDown(bool start) override { Move(start, PtzOp::kTiltDown); }
  void PanLeft(bool start) override { Move(start, PtzOp::kPanLeft); }
  void PanRight(bool start) override { Move(start, PtzOp::kPanRight); }
  void ZoomIn(bool start) override { Move(start, PtzOp::kZoomIn); }
  void ZoomOut(bool start) override { Move(start, PtzOp::kZoomOut); }
  void FocusNear(bool start) override { Move(start, PtzOp::kFocusNear); }
  void FocusFar(bool start) override { Move(start, PtzOp::kFocusFar); }
  void SetPanSpeed(int speed) override { SendZavioPtzCommand(PtzOp::kPanSpeed, speed); }
  void SetTiltSpeed(int speed) override { SendZavioPtzCommand(PtzOp::kTiltSpeed, speed); }
  // Names the preset "Preset<n>", then reads the names again.
  void SetPreset(int preset) override;
  // The stored name of preset 0 to 47; another index, or a name that cannot go into a request,
  // sends nothing.
  void GotoPreset(int preset) override;

  // Read by the tests.
  std::string StreamPath();
  std::string PresetName(int index);
  bool RtspEnabled() const { return m_rtspEnabled != 0; }
  size_t FrameCapacity() const { return m_frame.Capacity(); }

 protected:
  void BuildStreamUrl(char* url, size_t size) override;

 private:
  // A request (line and headers) through the base's HTTP connection with Basic authorization.
  rtsp_cgi::CgiAnswer Request(const std::string& request, size_t replySize, int waitMs);
  // The push stream's framing: the reply's status line, then common's length-announced parts,
  // typed by their Content-Type, each copied into the frame buffer.
  class CPushFraming final : public server_push::CAnnouncedFraming {
   public:
    explicit CPushFraming(CZavioDevice& device);

   private:
    std::optional<server_push::PushStep> Take() override;
    void Feed(std::span<const uint8_t> bytes) override;
    server_push::PushStep Classify(const netdev::MultipartPart& part) override;

    CZavioDevice& m_device;
    std::vector<uint8_t> m_head;  // the reply until its status line has been read
    bool m_statusRead = false;
  };

  void Move(bool start, PtzOp op);
  HRESULT SendZavioPtzCommand(PtzOp op, int value, std::string_view name = {});
  HRESULT ReadPresetNames();

  std::mutex m_textLock;  // the stream path and the preset names
  std::string m_streamPath = "/video.mp4";
  PresetNames m_presets;
  std::atomic<int> m_rtspEnabled{0};
  std::atomic<int> m_mpeg4Port{8090}, m_mjpegPort{8070};
  const char m_szPtzText[1] = "";
  // The video thread's: the part payload, grown to the largest part, kept across reconnects.
  stream_readers::CFrameBuffer m_frame;
};

}  // namespace zavio

using CZavioDriver = netdev::CDriverModule<zavio::CZavioDevice>;
