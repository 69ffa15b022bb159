// CAtopDevice: Atop cameras, which push their own H.263 variant on TCP port 55956 without any
// request. No identification, search, image adjustment, PTZ or digital I/O.
#pragma once

#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "devbase/net_device.h"
#include "stream_readers/frame_buffer.h"

// The reader of the pushed stream, run on the base's video thread.
class CAtopRecv {
 public:
  static constexpr int kInitialCapacity = 40960;
  // Bad frames in a row that end an attempt.
  static constexpr int kBadFrameLimit = 10;

  explicit CAtopRecv(CNetDevice* device);
  // Reads frames from the video socket until the device's terminate flag is set (0), ten bad
  // frames in a row (85), or without a device (96).
  int Receive(int video);
  size_t Capacity() const { return m_frame.Capacity(); }

 private:
  CNetDevice* m_device;  // not owned
  stream_readers::CFrameBuffer m_frame;
};

class CAtopDevice : public netdev::CDriverDevice {
 public:
  static constexpr const char* kBrandNames[] = {"Atop"};
  static constexpr const char* kDriverName = "Atop";
  static constexpr GUID kDriverId = platform::Guid("{D1E9BE0A-FE3C-44CA-B55C-34A5F03839F0}");
  static constexpr int kDriverVersion = 2010051100;
  // The cameras' only port: HTTP, video and audio ports all become it, whatever the host gives.
  static constexpr int kStreamPort = 55956;

  // The default login comes from the driver's INI file beside the library ([Login] User, Password).
  CAtopDevice();

  // ---- IDVRCreateIPCam ----
  HRESULT SearchIPCam(int, int*) override { return E_NOTIMPL; }
  // 1 (a camera that answers, model unknown) without any traffic; the model text is not written.
  HRESULT CheckIPCamModel(char*, int, char*, char*, char*) override { return 1; }

  // ---- IQVNetDevSrcCtrl ----
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;

  // ---- primary operations ----
  int BeforeVideoStreaming(SOCKET&) override { return 0; }
  int StreamingVideoData(SOCKET& video) override { return m_reader.Receive(video); }
  HRESULT GetVideoProcRangeImpl(LONG, LONG*, LONG*, LONG*, LONG*) override { return S_OK; }
  HRESULT GetVideoProcAmpImpl(LONG, LONG*) override { return S_OK; }
  HRESULT SetVideoProcAmpImpl(LONG, LONG) override { return S_OK; }
  HRESULT AfterConnect() override { return S_OK; }
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override { return netdev::WriteSupportedCaps(caps, 0, 0, 0); }
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

 private:
  explicit CAtopDevice(const netdev::DefaultLogin& login);

  CAtopRecv m_reader;
};

using CAtopDriver = netdev::CDriverModule<CAtopDevice>;
