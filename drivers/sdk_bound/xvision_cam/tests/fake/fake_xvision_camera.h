// A fake Xvision camera on 127.0.0.1, of the param.cgi family (param.cgi list and sensor group,
// imagesize.cgi, updates, com/ptz.cgi), of the httpapi family (ReadParam pages, WriteParam,
// SendPTZ, GetState, SetState) or of neither (a video server's HTTP side: com/ptz.cgi only). Each
// request is recorded with its arrival time; every request needs the Basic login the test names.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/http_fake_server.h"

namespace fakes {

class FakeXvisionCamera {
 public:
  enum class Kind { kParamCgi, kHttpapi, kVideoServer };
  FakeXvisionCamera(Kind kind, std::string user, std::string password);
  int Port() const { return m_http.Port(); }

  // A page's body: param.cgi "list", "sensor", "imagesize"; httpapi "system", "video", "network",
  // "audio", "state". A page not set answers 404.
  void SetPage(const std::string& page, std::string body);
  // Every request answers 401 from now on (a login changed at the camera).
  void RefuseAll(bool refuse = true) { m_refuseAll = refuse; }

  struct Request {
    std::string target;
    bool authorized = false;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Request> Requests();
  std::vector<Request> RequestsContaining(const std::string& text);
  // Waits until count requests hold text; false after timeoutMs.
  bool WaitForRequestsContaining(const std::string& text, size_t count, int timeoutMs);

 private:
  netdev_test::HttpReply Serve(const netdev_test::HttpRequestRecord& r);

  const Kind m_kind;
  const std::string m_user, m_password;
  std::mutex m_mutex;
  std::map<std::string, std::string> m_pages;
  std::atomic<bool> m_refuseAll{false};
  std::vector<Request> m_requests;
  // Last: destroyed first, so no worker still serves while the members it uses go.
  netdev_test::HttpFakeServer m_http;
};

// The param.cgi list of a camera whose friendly name is "<model> - <place>".
std::string ParamCgiList(const std::string& model, int rtspPort);
// The httpapi pages of a camera: system (model, standard), video (resolution and rate codes),
// network (RTSP port), audio (algorithm).
std::string HttpapiSystemPage(const std::string& model, int standard);
std::string HttpapiVideoPage(int resolution, int rate);
std::string HttpapiNetworkPage(int rtspPort);

}  // namespace fakes
