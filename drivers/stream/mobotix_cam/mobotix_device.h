// CMobotixDevice: MOBOTIX cameras. The driver reads the camera's "faststream.jpg" server push
// itself on the base's video thread: MxPEG (key pictures with a full JPEG header, delta pictures
// without, audio cut out of an APP13 segment at the picture's end) or full JPEG pictures. The model
// comes from the configuration word of "image.jpg?config"; brightness and colour go through the
// control CGI. No PTZ, digital I/O, search or RTSP path.
#pragma once

#include <atomic>
#include <string>

#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "devbase/net_device.h"
#include "platform/sync.h"
#include "stream_readers/frame_buffer.h"

namespace mobotix {

class CMobotixDevice : public netdev::CDriverDevice {
 public:
  static constexpr const char* kBrandNames[] = {"MOBOTIX"};
  static constexpr const char* kDriverName = "MOBOTIX";
  static constexpr GUID kDriverId = platform::Guid("{D5FE7218-CA89-4F4F-A3CE-2E984F9B4535}");
  static constexpr int kDriverVersion = 2010051100;

  // The default login comes from the driver's INI file beside the library ([Login]).
  CMobotixDevice();
  explicit CMobotixDevice(const netdev::DefaultLogin& login);
  ~CMobotixDevice() override;

  HRESULT SearchIPCam(int, int*) override { return E_NOTIMPL; }
  // 1 with the model text of the configuration word; E_FAIL without a 200 reply or a word.
  HRESULT CheckIPCamModel(char* address, int port, char* user, char* password, char* model) override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;
  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override {
    return netdev::WriteSupportedCaps(caps, 0, 0, 0);
  }

  int BeforeVideoStreaming(SOCKET& video) override;
  // The push until Disconnect: 85 for a reply without " 200 " (91 for " 401 "), a picture cut
  // short or a length above the frame cap; 82 without a boundary within 128 bytes.
  int StreamingVideoData(SOCKET& video) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  // Brightness (1) and colour (2), read again when the last reading is more than a second old;
  // E_FAIL when the camera gives no 200 reply.
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  // S_OK for a 200 reply, E_ACCESSDENIED for 401, else E_FAIL.
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;

  // Read by the tests: set by a " 400 " stream reply, cleared by AfterConnect.
  int CgiPathMark() const { return m_cgiPathMark; }
  std::string RequestText();

 private:
  // The request's "Host:" and browser lines after the request line.
  std::string BrowserLines();

  platform::CritSec m_csStream;              // the set-up and the request text
  std::atomic<int64_t> m_lastImageQuery{0};  // steady seconds of the last image reading, 0: none
  stream_readers::CFrameBuffer m_frame;
  std::string m_requestText;
  std::atomic<int> m_cgiPathMark{0};
  int m_keyWidth = 0, m_keyHeight = 0;  // the last key picture's size (the reader's thread)
  uint64_t m_damagedPictures = 0;  // MJPEG pictures dropped as damaged (the reader's thread)
};

}  // namespace mobotix
