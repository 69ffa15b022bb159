// The host's RTSP client as CIniCamDevice drives it, whichever generation a driver asks for: the
// second (IRTSPClientEx) or the third (IRTSPClientEx2, which can also be pointed at a new URL).
#pragma once

#include <memory>
#include <string>

#include "rtsp_client/loader.h"
#include "rtsp_client/rtsp_client.h"

namespace ini {

// One client object; destroying the wrapper destroys the client (Destroy(1)).
class IniRtspClient {
 public:
  virtual ~IniRtspClient() = default;
  // As the client generations' slot 0: the wrapper and its client go.
  void Destroy(int) { delete this; }
  virtual int Open(void* ctx, int cameraId, int httpPort, const char* url, const char* user, const char* password,
                   int transport) = 0;
  virtual void Stop() = 0;
  virtual int Start(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) = 0;
  virtual void SetExtDataCallback(PFN_EXT_DATA_CALLBACK ext) = 0;
  virtual int GetVideoFormat(_tagVideoParams* params, int* fps, int* width, int* height) = 0;
  virtual int GetAudioFormat(_tagAudioParams* params, int* channelValue, int* bits, int* rate) = 0;
  virtual void SetupAudio(BOOL enable) = 0;
  virtual BYTE* GetVideoExtraData() = 0;
  virtual int GetVideoExtraDataSize() = 0;
  virtual BYTE GetVideoExtraFlag() = 0;
  // The third generation's SetStreamURI; -1 for a client of the second, which cannot be re-pointed.
  virtual int SetStreamURI(const char* uri, int transport) = 0;
};

// The library of the generation (2 or 3) the driver asked for and the clients it makes.
class IniRtspLibrary {
 public:
  explicit IniRtspLibrary(int generation) : m_generation(generation == 3 ? 3 : 2) {}
  // Takes the generation's library of the host's path; false when it or its factory is missing.
  bool Load(const std::string& hostPath) {
    Unload();
    return m_generation == 3 ? m_ex2.Load(hostPath) : m_ex.Load(hostPath);
  }
  // A client of the library taken by Load (the caller's until its Destroy), or nullptr.
  IniRtspClient* Create();
  // Every client must be gone first.
  void Unload() {
    m_ex.Unload();
    m_ex2.Unload();
  }
  int Generation() const { return m_generation; }

 private:
  const int m_generation;
  rtsp_client::ClientLibrary<IRTSPClientEx> m_ex;
  rtsp_client::ClientLibrary<IRTSPClientEx2> m_ex2;
};

}  // namespace ini
