// A LILIN camera on 127.0.0.1 for the lilin_cam_v2 tests: the identification page, the PTZ pages
// (control, ptzpreset, camera), the I/O page with its inputs and the relay page, behind Basic
// authorization. Every authorized request is recorded in order; the I/O page can be made silent.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/http_fake_server.h"

namespace fakes {

struct LilinCameraConfig {
  std::string user = "admin";
  std::string password = "pass";
  std::string brand = "LILIN";
  // The model as the camera identifies (some models by number only) and its model name.
  std::string type = "IPR-1052";
  std::string modelName = "IPR-1052";
  std::string mac = "00:0e:53:01:02:03";
  int inputs = 2;
};

class FakeLilinCamera {
 public:
  explicit FakeLilinCamera(LilinCameraConfig config = {});
  ~FakeLilinCamera();

  int Port() const { return m_http.Port(); }
  netdev_test::HttpFakeServer& Http() { return m_http; }
  // The targets of the authorized requests, in order (path and query as sent).
  std::vector<std::string> Targets();
  std::vector<std::string> TargetsStartingWith(const std::string& prefix);
  bool WaitForTarget(const std::string& prefix, size_t count, int timeoutMs);

  void SetInput(int index, int state);
  int Relay();
  // 404 for the I/O page from now on.
  void RefuseIoPage();
  // The I/O page is held unanswered from now on, until the fake goes.
  void HoldIoPage();

 private:
  netdev_test::HttpReply Serve(const netdev_test::HttpRequestRecord& r);

  LilinCameraConfig m_config;
  std::mutex m_mutex;
  std::vector<int> m_inputs;
  int m_relay = 0;
  bool m_ioRefused = false;
  bool m_ioHeld = false, m_ending = false;
  std::condition_variable m_cv;
  // Last: destroyed first, while the state its handlers use still lives.
  netdev_test::HttpFakeServer m_http;
};

}  // namespace fakes
