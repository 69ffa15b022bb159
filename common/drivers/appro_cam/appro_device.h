// CApproDevice: cameras and video servers of the Appro platform. Found by UDP broadcast,
// recognised by their start page, streamed from their server-push CGI (MJPEG, MPEG-4 or H.264 in
// "qbox" boxes) on the base's video thread, image adjustment through vb.htm and imgtune.htm.
// No PTZ and no digital I/O of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "common/http_body.h"
#include "common/multipart_reader.h"
#include "devbase/net_device.h"
#include "appro_parts.h"
#include "qbox.h"
#include "common/video_size_decoder.h"
#include "server_push/push_loop.h"

class CApproDevice : public netdev::CDriverDevice {
 public:
  static constexpr const char* kBrandNames[] = {"APPRO"};
  static constexpr const char* kDriverName = "APPRO";
  static constexpr GUID kDriverId = platform::Guid("{1AF3D60A-CFF3-4CEF-99DD-F80294B8F9C0}");
  static constexpr int kDriverVersion = 2010051100;

  // The default login comes from the driver's INI file beside the library ([Login] User, Password).
  CApproDevice();
  ~CApproDevice() override;

  // ---- IDVRCreateIPCam ----
  // waitMs: how long replies are collected. The searched list is not emptied first.
  HRESULT SearchIPCam(int waitMs, int* count) override;
  // Identifies the device at ipAddress:port with the given login (the default login when user is
  // empty): S_OK and kModelText for an Appro start page, else E_FAIL.
  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;

  // ---- IQVNetDevSrcCtrl ----
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;

  // ---- primary operations ----
  int BeforeVideoStreaming(SOCKET& video) override;
  int StreamingVideoData(SOCKET& video) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // State learnt from the device, for tests.
  int StreamFormat() const { return m_streamFormat; }
  bool IsH264Device() const { return m_isH264 != 0; }
  const std::string& VideoRequest() const { return m_videoRequest; }
  // Parts dropped because a box or a NAL length overran its part.
  uint64_t DroppedUnits() const { return m_droppedUnits; }

 private:
  explicit CApproDevice(const netdev::DefaultLogin& login);

  // The stream's framing: common's length-announced reader, the boundary sought only before the
  // first part; each part taken by HandlePart with what the connection's first parts said.
  class CPushFraming final : public server_push::CAnnouncedFraming {
   public:
    explicit CPushFraming(CApproDevice& device)
        : CAnnouncedFraming(Options(), kReadChunk, kStreamWaitMs), m_device(device) {}

   private:
    static netdev::MultipartOptions Options();
    server_push::PushStep Classify(const netdev::MultipartPart& part) override;
    server_push::PushStep ReaderFailed(netdev::MultipartError error) override;

    CApproDevice& m_device;
    appro::PartRun m_run;
  };

  // Each read of the stream waits this long, and each part (header and body) must arrive whole
  // within it too, so a camera that trickles ends the stream as a silent one does.
  static constexpr uint32_t kStreamWaitMs = 7000;
  static constexpr size_t kReadChunk = 64 * 1024;

  // One part of the stream: what the loop is to make of it, or the stream's end with 85.
  server_push::PushStep HandlePart(const netdev::MultipartPart& part, appro::PartRun* run);
  server_push::PushStep HandleAvcPart(std::span<const uint8_t> body);
  int RecordFrameRate() const;

  platform::CritSec m_csDriver;  // the reader, BeforeVideoStreaming and GetStreamProps
  std::string m_videoRequest;
  std::vector<uint8_t> m_frame;  // frame buffer, reused and only grown
  netdev::CReplyBody m_reply;    // the stream reply of the connection, from its first byte (video thread)
  int m_streamFormat = 0;        // "getformat": 0 MJPEG, 1 MPEG-4
  int m_isH264 = 0;              // the start page holds "is264"
  int m_width = 0, m_height = 0; // picture size delivered with video frames
  appro::CQboxAssembler m_qbox;  // keeps the H.264 configuration across connections
  std::unique_ptr<CVideoSizeDecoder> m_decoder;
  uint64_t m_droppedUnits = 0;
};

using CApproDriver = netdev::CDriverModule<CApproDevice>;
