// A driver used only by the tests and the benchmark: frames of a chosen size at a chosen rate from
// a thread of its own, time stamps through the extended data callback when one is set, image
// values through the image-adjustment slots. It opens no socket.
//
// Settings come from the INI file named by the environment variable FRAMECAM_CONTROL, section
// [cam], read again every kControlPollMs: size (bytes a frame, default 1024), interval_ms (default
// 33; 0 = back to back), silent (1 = no frames), key_interval (a key frame every
// that many frames, default 30; 0 = none), status (a code sent once whenever it changes),
// extra (bytes of video extra data), crash (1 = a fatal signal on the frame thread), crash_in_copy
// (1 = a frame whose second half cannot be read, so the host's copy of it faults), connect_wait_ms
// (Connect answers only after that long, as against a camera that does not answer; it reports
// "connecting" first), time_callbacks (1 = the frames handed over and the nanoseconds spent
// inside the host's data callbacks so far are reported as "callbacks", "<frames> <ns>", at every
// tenth read of the settings), and results connect_hr, rtsp_hr, mode_hr (HRESULTs the driver answers;
// default 0). What the driver was given is written to "<control file>.<pid>", section [report].
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/driver_module.h"
#include "devbase/net_device.h"
#include "platform/thread.h"
#include "frame_stamp.h"

class CFrameTestCam : public CNetDevice, public IQVNetDevExtDataCallback {
 public:
  static constexpr const char* kBrandNames[] = {"FRAMECAM"};
  static constexpr const char* kDriverName = "FRAMECAM";
  static constexpr GUID kDriverId = platform::Guid("{6A1E2C3D-4B5F-4E70-8A91-B2C3D4E5F607}");
  static constexpr int kDriverVersion = 2012110101;

  CFrameTestCam();
  ~CFrameTestCam() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  void Disconnect() override;
  _tagVideoParams* GetVideoParams() override;
  void SetAudio(int on) override;
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) override;

  HRESULT SearchIPCam(int, int* count) override;
  HRESULT CheckIPCamModel(char*, int, char*, char*, char*) override { return 0; }
  HRESULT GetIPCamModel(char*, int, char*, char*, char*, char*) override { return 0; }
  HRESULT GetIPCamModelFromSearchEx(int, char*, char*, int*, char*) override { return E_FAIL; }
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;
  HRESULT LoadRTSPClient(char* path) override;
  HRESULT SetRTSPCommand(char*) override { return E_NOTIMPL; }
  HRESULT SetRTSPTransport(int) override { return E_NOTIMPL; }

  int BeforeVideoStreaming(SOCKET&) override { return 0; }
  int StreamingVideoData(SOCKET&) override { return 0; }
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override { return S_OK; }
  HRESULT GetStreamProps(_tagVideoParams*, _tagAudioParams*) override { return S_OK; }

 private:
  int Setting(const char* key, int def) const;
  void Report(const char* key, const std::string& value) const;
  void Produce();
  // Hands one frame of size bytes whose second half cannot be read (crash_in_copy).
  void HandOverUnreadableFrame(int size);

  std::string m_control;
  platform::WorkerThread m_frames;
  std::vector<uint8_t> m_extra;
};
