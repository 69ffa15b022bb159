// CMessoaDevice: MESSOA network cameras (and cameras whose UPnP manufacturer reads
// "IPCam PHOTOELECTRON"): identification over param.cgi, UPnP search, stream properties,
// image adjustment, PTZ steps, digital I/O, and three stream paths (server-push video through the
// base's threads, an extra HTTP audio stream, or RTSP through the host's client library).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/http_body.h"
#include "common/driver_module.h"
#include "common/msg_window.h"
#include "devbase/net_device.h"
#include "platform/module.h"
#include "messoa_stream.h"
#include "part_reader.h"
#include "rtsp_client/client_session.h"
#include "server_push/push_loop.h"

class CMessoaDevice : public netdev::CDriverDevice {
 public:
  static constexpr const char* kBrandNames[] = {"MESSOA"};
  static constexpr const char* kDriverName = "MESSOA";
  static constexpr GUID kDriverId = platform::Guid("{E2359342-5020-42D2-918D-EC1BB3BE3907}");
  static constexpr int kDriverVersion = 2009040700;

  CMessoaDevice();
  ~CMessoaDevice() override;

  // IDVRCreateIPCam
  HRESULT SearchIPCam(int option, int* count) override;
  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;

  // IQVNetDevSrcCtrl
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  void StopStreamClients() override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;
  HRESULT LoadRTSPClient(char* libraryPath) override;

  // ---- object lifetime: the RTSP client's thread calls the host on this object's behalf ----
  void RequestObjectStop() override;
  bool OnObjectThread() const override;

  // Primary operations
  int BeforeVideoStreaming(SOCKET& video) override;
  int StreamingVideoData(SOCKET& video) override;
  int StreamingAudioData(SOCKET& audio) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // IQVNetDevPTZCtrl
  HRESULT InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) override;
  void PanLeft(bool start) override;
  void PanRight(bool start) override;
  void TiltUp(bool start) override;
  void TiltDown(bool start) override;
  void ZoomIn(bool start) override;
  void ZoomOut(bool start) override;
  void SetPanSpeed(int speed) override { m_nPanSpeed = speed; }
  void SetTiltSpeed(int speed) override { m_nTiltSpeed = speed; }

  // IQVNetDevDioCtrl
  HRESULT InitDioCtrl(char* address, int port, char* user, char* password, char* model) override;
  HRESULT GetCountsOfDioPorts(int* inputs, int* outputs) override;
  HRESULT GetDiStatus(int port, int* state) override;
  HRESULT GetDoStatus(int, int*) override { return E_NOTIMPL; }
  HRESULT SetDoStatus(int port, int state) override;
  ULONG GetAlarmMode() override { return 0; }
  HRESULT SetAlarmInterval(ULONG) override { return 0; }

  // Read by the tests.
  // A copy: a Connect on another thread (the host's, while the stream runs) chooses it anew.
  std::string CodecText() const {
    std::lock_guard<std::mutex> g(m_codecTextLock);
    return m_codecText;
  }
  int StreamNumber() const { return m_nStreamNumber; }
  bool NicFamily() const { return m_bNicFamily; }
  bool NdfFamily() const { return m_bNdfFamily; }
  const std::string& VideoRequest() const { return m_videoRequest; }
  const std::string& FirmwareVersion() const { return m_firmware; }
  bool HasStreamWarning() const { return m_streamWarning != nullptr; }
  bool HasFirmwareWarning() const { return m_firmwareWarning != nullptr; }

 private:
  // Where control requests (PTZ, I/O, image) go and with which login.
  struct ControlTarget {
    std::string address;
    int port = 80;
    std::string user, password;
  };
  ControlTarget Control();
  // One HTTP exchange on a connection of its own: 1 and the status for a reply, 0 when the
  // exchange failed. The reply (NUL-terminated) is in *reply. The connection is one of the
  // object's exchange sockets.
  int Exchange(const ControlTarget& to, const std::string& request, unsigned size, int timeoutMs,
               std::string* reply, unsigned* status);
  void SendPtzStep(const char* axis, int step, bool start);
  // Identifies the device for a control interface; a streaming object keeps its context and id.
  HRESULT InitControl(int cameraId, char* address, int port, char* user, char* password);
  bool CallRtspOpen();
  // Reads the reply's first bytes through body, which then follows the rest of the reply.
  int ReadReplyStatus(SOCKET s, netdev::CReplyBody* body);

  // The push stream's framing: one part at a time through the part reader over the loop's bounded
  // source, each family's header fields and frame classes, what the header announced stored.
  class CPushFraming final : public server_push::IPushFraming {
   public:
    explicit CPushFraming(CMessoaDevice& device);
    server_push::PushStep Next(const server_push::ByteSource& source,
                               const std::atomic<int>& terminate) override;

   private:
    CMessoaDevice& m_device;
    const server_push::ByteSource* m_source = nullptr;  // the loop's, for the call under way
    messoa::PartReader m_reader;
    const std::string m_codecText;
    messoa::StreamForm m_form;
    messoa::StreamState m_state;
  };

  std::mutex m_driverLock;
  std::string m_videoRequest;
  std::string m_audioRequest;
  // The RTSP client, opened with this object as its context: its relays pass the frames and codes
  // on to the host's callbacks given to StartRecieve, and nothing once the last release began.
  using RtspSession = rtsp_client::ClientSession<IRTSPClient>;
  RtspSession m_rtsp{this};
  int64_t m_lastImageRead = 0;
  int m_nStreamNumber = 0;
  int m_nPanSpeed = 2;
  int m_nTiltSpeed = 2;
  mutable std::mutex m_codecTextLock;
  std::string m_codecText = "MJPEG";  // under m_codecTextLock
  int m_nWidth = 0;
  int m_nHeight = 0;
  std::vector<char> m_frameBuffer;
  uint64_t m_damagedPictures = 0;  // JPEG parts dropped as damaged (video thread)
  bool m_bNicFamily = false;
  bool m_bNdfFamily = false;
  bool m_bMpeg4OverHttp = false;
  int m_nDiCount = 1;
  int m_nDoCount = 1;
  bool m_bWarningGiven = false;
  std::unique_ptr<netdev::CMsgWindow> m_streamWarning;
  std::unique_ptr<netdev::CMsgWindow> m_firmwareWarning;
  std::string m_firmware;
  std::string m_emptyText;  // _tagPTZINFO's text
  std::mutex m_controlMutex;
  ControlTarget m_control;  // set by InitPTZCtrl/InitDioCtrl on a streaming object
  bool m_hasControl = false;
  int m_rtspPort = 554;
  int m_rtspTransport = 0;
  // The last Connect chose the host's RTSP client for the stream (StartRecieve starts it).
  std::atomic<bool> m_rtspChosen{false};
};
