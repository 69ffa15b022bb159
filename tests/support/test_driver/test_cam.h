// A driver used only by the tests, built like a shipped one. On each stream socket it first sends a
// hello line ("VIDEO\n" or "AUDIO\n", so one fake server can tell the two apart), then reads a
// trivial framed stream from the base's video socket: per frame a 24-byte header "TCF1", codec,
// kind, width, height, length (little-endian 32-bit each), then the payload; audio arrives as
// 320-byte G.711 blocks.
#pragma once

#include "common/driver_module.h"
#include "devbase/net_device.h"

inline constexpr const char* kTestVideoHello = "VIDEO\n";
inline constexpr const char* kTestAudioHello = "AUDIO\n";
inline constexpr uint32_t kTestFrameMagic = 0x31464354;  // "TCF1"
struct TestFrameHeader {
  uint32_t magic, codec, kind, width, height, length;
};
static_assert(sizeof(TestFrameHeader) == 24);

class CTestCam : public CNetDevice {
 public:
  static constexpr const char* kBrandNames[] = {"TESTCAM", "TESTCAM2"};
  static constexpr const char* kDriverName = "TESTCAM";
  static constexpr GUID kDriverId = platform::Guid("{1F0C4B7E-2D35-4C21-9A5B-6E7D8C9B0A11}");
  static constexpr int kDriverVersion = 2012110101;

  CTestCam();
  ~CTestCam() override;

  HRESULT SearchIPCam(int option, int* count) override;
  HRESULT CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) override;
  HRESULT GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) override;
  HRESULT GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port, char* mac) override;
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override { return E_NOTIMPL; }
  HRESULT LoadRTSPClient(char*) override { return E_NOTIMPL; }
  HRESULT SetRTSPCommand(char*) override { return E_NOTIMPL; }
  HRESULT SetRTSPTransport(int) override { return E_NOTIMPL; }

  int BeforeVideoStreaming(SOCKET& video) override;
  int StreamingVideoData(SOCKET& video) override;
  HRESULT GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) override;
  HRESULT GetVideoProcAmpImpl(LONG property, LONG* value) override;
  HRESULT SetVideoProcAmpImpl(LONG property, LONG value) override;
  HRESULT AfterConnect() override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;
  int BeforeAudioStreaming(SOCKET& audio) override;
  int StreamingAudioData(SOCKET& audio) override;
};
