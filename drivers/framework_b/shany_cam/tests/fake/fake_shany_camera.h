// A Shany camera on 127.0.0.1 for the shany_cam tests: the identification page, ptz_set.htm,
// dio_get.htm and dio_set.htm with one input and one relay, stream_get.htm and stream_set.htm, and
// the image pages, behind Basic or Digest authorization. Every authorized request is recorded in
// order; stream_get.htm can be made to refuse.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/http_fake_server.h"

namespace fakes {

struct ShanyCameraConfig {
  std::string user = "admin";
  std::string password = "admin";
  bool digest = false;  // Digest instead of Basic
  std::string brand = "Shany";
  std::string model = "IPC100";
  std::string mac = "00:1a:2b:3c:4d:5e";
  int rtspHttpPort = 8080;
  // Body of stream_get.htm; status 0 refuses it with 404.
  std::string streamGet =
      "videocodec=1&videocodeccombo=0&videocodecres=1&"
      "videocodecresname=H264:1280x720@H264:1920x1080,JPEG:640x480;H264:1280x720,JPEG:320x240#H264:800x600,"
      "JPEG:320x240&"
      "framerate1=0&frameratenameall1=30;25;15&ratecontrol1=1&mpeg4cvalue=4000&"
      "framerate2=1&frameratenameall2=15;10;5&ratecontrol2=2&mpeg42cvalue=512&livequality=80\r\n";
  int streamGetStatus = 200;
};

class FakeShanyCamera {
 public:
  explicit FakeShanyCamera(ShanyCameraConfig config = {});

  int Port() const { return m_http.Port(); }
  netdev_test::HttpFakeServer& Http() { return m_http; }
  // The targets of the authorized requests, in order (path and query as sent).
  std::vector<std::string> Targets();
  std::vector<std::string> TargetsStartingWith(const std::string& prefix);
  bool WaitForTarget(const std::string& prefix, size_t count, int timeoutMs);

  void SetInput(int state);
  int Output();
  void SetStreamGet(std::string body, int status = 200);

 private:
  netdev_test::HttpReply Serve(const netdev_test::HttpRequestRecord& r);

  ShanyCameraConfig m_config;
  std::mutex m_mutex;
  int m_input = 0, m_output = 0;
  int m_brightness = 128;
  // Last: destroyed first, while the state its handlers use still lives.
  netdev_test::HttpFakeServer m_http;
};

}  // namespace fakes
