// A driver on the skeleton's Ex form used only by the tests: the stream marker "Stream", the URL
// "rtsp://<address>:<port>/<path>" with the Connect's port and a path by stream number (1 h264,
// 2 mjpeg, 3 h265: the RTSP server's mounts with AAC, G.711 mu-law and G.726 audio), and no
// identification. The tests choose the callback mode through the constructor.
#pragma once

#include <atomic>

#include "rtsp_skeleton/rtsp_device.h"

class CSkeletonTestDevice : public rtsp_cgi::CRtspDeviceEx {
 public:
  static constexpr const char* kBrandNames[] = {"SkeletonTest"};
  static constexpr const char* kDriverName = "SkeletonTest";
  static constexpr GUID kDriverId = platform::Guid("{5E1E7057-0000-4000-8000-000000000043}");
  static constexpr int kDriverVersion = 2012110100;

  static rtsp_cgi::RtspSkeletonConfig DefaultConfig() {
    return {.marker = rtsp_cgi::StreamMarker::kStream,
            .stopUnderLock = false,
            .queryStreamMask = 2,
            .createIPCamSlots = 12,
            .srcCtrlSlots = 16};
  }

  explicit CSkeletonTestDevice(const rtsp_cgi::RtspSkeletonConfig& config = DefaultConfig())
      : rtsp_cgi::CRtspDeviceEx("SkeletonTest", "admin", "4321", config) {}

  HRESULT CheckIPCamModel(char*, int, char*, char*, char*) override { return E_FAIL; }

  // Counted, for the digital-I/O opening that goes through it.
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override {
    ++connects;
    return CRtspDeviceEx::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
  }
  // Fixed states for the state thread: input 1, output 0.
  HRESULT GetDiStatus(int, int* state) override {
    *state = 1;
    return S_OK;
  }
  HRESULT GetDoStatus(int, int* state) override {
    *state = 0;
    return S_OK;
  }
  std::atomic<int> connects{0};

 protected:
  void BuildStreamUrl(char* url, size_t size) override;
  // Routines for the slots of the longer tables, which a configuration with shorter tables hides.
  HRESULT ModelQuery(char*, int, char*, char*, char*, char*) override { return S_OK; }
  HRESULT ModelFromSearchEx(int, char*, char*, int*, char*) override { return S_OK; }
  HRESULT RtspCommand(char*) override { return S_OK; }
  HRESULT RtspTransport(int) override { return S_OK; }
};

// The IRTSPClient form, as the maker drivers of that generation use it: the marker "(Stream%d)",
// Stop under the driver lock, the URL "rtsp://<address>:<port>/stream<n>".
class CSkeletonGen1TestDevice : public rtsp_cgi::CRtspDevice<IRTSPClient> {
 public:
  static constexpr const char* kBrandNames[] = {"SkeletonTest1"};
  static constexpr const char* kDriverName = "SkeletonTest1";
  static constexpr GUID kDriverId = platform::Guid("{5E1E7057-0000-4000-8000-000000000044}");
  static constexpr int kDriverVersion = 2010051100;

  static rtsp_cgi::RtspSkeletonConfig DefaultConfig() { return {.marker = rtsp_cgi::StreamMarker::kParenStream}; }
  CSkeletonGen1TestDevice() : rtsp_cgi::CRtspDevice<IRTSPClient>("SkeletonTest1", "admin", "4321", DefaultConfig()) {}

  HRESULT CheckIPCamModel(char*, int, char*, char*, char*) override { return E_FAIL; }

 protected:
  void BuildStreamUrl(char* url, size_t size) override;
};
