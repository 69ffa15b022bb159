// A SUNAPI camera on 127.0.0.1 for the wisenet_cam and generic framework tests: the stw-cgi pages
// the driver's description file and class use, behind HTTP Digest (every request without a
// Digest answer gets one 401 challenge), with the time of each request recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/http_fake_server.h"

namespace fakes {

struct SunapiCameraConfig {
  std::string user = "admin";
  std::string password = "4321";
  bool digest = true;  // false: Basic
  std::string manufacturer = "Wisenet";
  std::string model = "XNP-6320H";
  std::string firmware = "1.41.00";
  std::string mac = "00:09:18:4a:5b:6c";
  int rtspPort = 554;
  std::map<int, std::string> presets;      // the camera's preset list: number -> name
  std::vector<std::string> videoProfiles;  // Profile.N.Name values
  int brightness = 40;
};

struct TimedRequest {
  std::string method;
  std::string target;
  std::string body;
  std::chrono::steady_clock::time_point at;
};

class FakeSunapiCamera {
 public:
  explicit FakeSunapiCamera(SunapiCameraConfig config = {});

  int Port() const { return m_http.Port(); }
  netdev_test::HttpFakeServer& Http() { return m_http; }
  // Requests that passed authentication, with their arrival time, in order.
  std::vector<TimedRequest> Answered();
  // Answered requests whose target contains text.
  std::vector<TimedRequest> AnsweredContaining(const std::string& text);
  bool WaitForAnswered(const std::string& text, size_t count, int timeoutMs);
  void SetRtspPort(int port);
  // Further settings answered by network.cgi?msubmenu=rtsp (e.g. "Port2=8555").
  void AddRtspLine(const std::string& line);
  int Brightness();

 private:
  netdev_test::HttpReply Serve(const netdev_test::HttpRequestRecord& r);

  SunapiCameraConfig m_config;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<TimedRequest> m_answered;
  std::vector<std::string> m_rtspLines;
  // Last: destroyed first, so no worker still serves while the members it uses go.
  netdev_test::HttpFakeServer m_http;
};

}  // namespace fakes
