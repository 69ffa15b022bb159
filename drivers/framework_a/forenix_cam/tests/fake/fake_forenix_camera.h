// A Forenix camera on 127.0.0.1 for the forenix_cam tests: "GetMultimedia.cgi?CH=<n>" answers the
// stream format of each channel ("key=value<br>" pairs) behind Basic or Digest authorization, and
// can be made to hold its replies (accept and not answer) until released.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/http_fake_server.h"

namespace fakes {

class FakeForenixCamera {
 public:
  FakeForenixCamera();
  ~FakeForenixCamera();

  int Port() const { return m_http.Port(); }
  netdev_test::HttpFakeServer& Http() { return m_http; }
  // The reply body of a channel (default: 1280x720 at 25 fps, H.264, G.711 audio, one channel).
  void SetFormat(int channel, std::string body);
  // While set, GetMultimedia.cgi requests are held unanswered.
  void Stall(bool on);
  int StalledRequests();
  // The GetMultimedia.cgi targets answered or held, in order of arrival (authorized ones).
  std::vector<std::string> Queries();
  bool WaitForQueries(size_t count, int timeoutMs);

  static constexpr const char* kDefaultFormat =
      "Video_Size=1280x720<br>Fps=25<br>Mode=h264<br>Audio_Type=2<br>Audio_Channel=1<br>";

 private:
  netdev_test::HttpReply Serve(const netdev_test::HttpRequestRecord& r);

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::map<int, std::string> m_formats;
  std::vector<std::string> m_queries;
  bool m_stall = false, m_ending = false;
  int m_stalled = 0;
  netdev_test::HttpFakeServer m_http;  // last: its threads end before the members go
};

}  // namespace fakes
