// An AVTECH camera on 127.0.0.1 for the avtech_cam tests: the identification page, the serial-port
// and preset CGI of PTZ, and IO.cgi with one input and one relay, behind Basic authorization. Every
// request is recorded with its arrival time; IO.cgi can be made to stall (accept and not answer).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/http_fake_server.h"

namespace fakes {

struct AvtechCameraConfig {
  std::string user = "admin";
  std::string password = "admin";
  std::string vendor = "AVTECH";
  std::string model = "AVM521";
  std::string mac = "00:0e:53:12:34:56";
  // Body of Preset.cgi?action=list.
  std::string presetList = "1.Name=Home\r\n2.Name=Front Door\r\n3.Name=Back Gate\r\n";
};

struct AvtechRequest {
  std::string target;
  std::chrono::steady_clock::time_point at;
};

class FakeAvtechCamera {
 public:
  explicit FakeAvtechCamera(AvtechCameraConfig config = {});
  ~FakeAvtechCamera();

  int Port() const { return m_http.Port(); }
  netdev_test::HttpFakeServer& Http() { return m_http; }
  // Authorized requests in order, target as sent.
  std::vector<AvtechRequest> Answered();
  std::vector<AvtechRequest> AnsweredContaining(const std::string& text);
  bool WaitForAnswered(const std::string& text, size_t count, int timeoutMs);

  void SetInput(int state);
  void SetOutput(int state);
  int Output();
  // While set, IO.cgi requests are held unanswered (until cleared or the fake ends).
  void StallIo(bool on);
  // IO.cgi requests that arrived while stalled.
  int StalledRequests();

 private:
  netdev_test::HttpReply Serve(const netdev_test::HttpRequestRecord& r);

  AvtechCameraConfig m_config;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<AvtechRequest> m_answered;
  int m_input = 0, m_output = 0;
  bool m_stall = false, m_ending = false;
  int m_stalled = 0;
  // Last: destroyed first, while the state its handlers use still lives.
  netdev_test::HttpFakeServer m_http;
};

}  // namespace fakes
