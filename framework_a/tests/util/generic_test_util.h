// What the generic framework tests share: fixture paths, a device pointed at fixture description
// files, and an RTSP client stand-in that records what it is asked to open.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework_a/generic_device.h"
#include "netdev_test/model_list.h"
#include "rtsp_client/rtsp_client.h"

namespace generic_test {

inline std::string Fixture(const std::string& name) {
  return std::string(NETDEV_SOURCE_DIR) + "/framework_a/tests/testdata/generic/" + name;
}

// A client that opens nothing: it records each Open and answers with a set result.
class RecordingClient : public IRTSPClientEx2 {
 public:
  struct OpenCall {
    std::string url, user, password;
    int transport;
    int httpPort;
  };
  void Destroy(int) override {}
  int Open(void*, int, int httpPort, const char* url, const char* user, const char* password, int transport,
           const char*) override {
    std::lock_guard<std::mutex> g(m_mutex);
    opens.push_back(OpenCall{url ? url : "", user ? user : "", password ? password : "", transport, httpPort});
    return result ? result(url ? url : "") : openResult;
  }
  int SetStreamURI(const char*, int) override { return 0; }
  void Stop() override { ++stops; }
  int Start(PFN_DATA_CALLBACK, PFN_STATUS_CALLBACK) override {
    ++starts;
    return 0;
  }
  void SetExtDataCallback(PFN_EXT_DATA_CALLBACK) override {}
  int GetVideoFormat(_tagVideoParams*, int*, int*, int*) override { return -1; }
  int GetAudioFormat(_tagAudioParams*, int*, int*, int*) override { return -1; }
  void SetupAudio(BOOL on) override { audio = on; }
  BYTE* GetVideoExtraData() override { return nullptr; }
  int GetVideoExtraDataSize() override { return 0; }
  BYTE* GetAudioExtraData() override { return nullptr; }
  int GetAudioExtraDataSize() override { return 0; }
  BYTE GetVideoExtraFlag() override { return 0; }

  std::vector<OpenCall> Opens() {
    std::lock_guard<std::mutex> g(m_mutex);
    return opens;
  }

  int openResult = 0;
  std::function<int(const std::string&)> result;  // when set, decides each Open by its URL
  int starts = 0, stops = 0;
  BOOL audio = -1;

 private:
  std::mutex m_mutex;
  std::vector<OpenCall> opens;
};

// A device of class D on fixture files, with recording clients in place of the host's library.
template <class D>
struct DeviceOnFixture {
  explicit DeviceOnFixture(const std::string& ini, const std::string& inc = "none.inc") {
    dev = new D;
    dev->NonDelegatingAddRef();  // the test's own reference: interface releases never free it
    dev->SetDescriptionFiles(ini, inc);
    dev->m_cgiRtsp.Exchange(0, &video);
    dev->m_cgiRtsp.Exchange(1, &audio);
  }
  ~DeviceOnFixture() {
    dev->m_cgiRtsp.Exchange(0, nullptr);
    dev->m_cgiRtsp.Exchange(1, nullptr);
    delete dev;
  }
  RecordingClient video, audio;
  D* dev;
};

using netdev_test::SupportedModels;

}  // namespace generic_test
