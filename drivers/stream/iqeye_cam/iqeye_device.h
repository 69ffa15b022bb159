// CIQeyeDevice: IQeye cameras. The driver asks for the camera's JPEG server push and reads it on
// the base's video thread with the Content-Length window reader (no boundary is used); every
// picture whose JPEG size can be read goes out as MJPEG. The model comes from the title of
// "/iqeyevid.html"; three image values are set through "set.oid". No PTZ, digital I/O, search,
// audio stream or RTSP path.
#pragma once

#include <string>

#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "devbase/net_device.h"
#include "platform/sync.h"
#include "stream_readers/frame_buffer.h"

namespace iqeye {

class CIQeyeDevice : public netdev::CDriverDevice {
 public:
  static constexpr const char* kBrandNames[] = {"IQeye"};
  static constexpr const char* kDriverName = "IQeye";
  static constexpr GUID kDriverId = platform::Guid("{C65A7F86-B10D-4853-A626-625D510A724B}");
  static constexpr int kDriverVersion = 2010051100;

  // The default login comes from the driver's INI file beside the library ([Login]).
  CIQeyeDevice();
  explicit CIQeyeDevice(const netdev::DefaultLogin& login);
  ~CIQeyeDevice() override;

  HRESULT SearchIPCam(int, int*) override { return E_NOTIMPL; }
  // S_OK with "IQeye - <first word of the title>"; E_FAIL without a 200 reply or a title "IQ...".
  HRESULT CheckIPCamModel(char* address, int port, char* user, char* password, char* model) override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override {
    return netdev::WriteSupportedCaps(caps, 0, 0, 0);
  }

  int BeforeVideoStreaming(SOCKET& video) override;
  // The push until Disconnect; the window reader's codes (85, 91, 82) end it.
  int StreamingVideoData(SOCKET& video) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG, LONG*) override { return E_NOTIMPL; }
  // S_OK for a 200 reply, E_ACCESSDENIED for 401, else E_FAIL.
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  size_t FrameCapacity() const { return m_frame.Capacity(); }

 private:
  platform::CritSec m_csStream;  // the request text
  stream_readers::CFrameBuffer m_frame;
  std::string m_requestText;
};

}  // namespace iqeye
