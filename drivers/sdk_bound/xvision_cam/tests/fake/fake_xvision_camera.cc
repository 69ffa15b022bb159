#include "fake_xvision_camera.h"

#include <thread>

#include "netdev_test/http_auth.h"

namespace fakes {

FakeXvisionCamera::FakeXvisionCamera(Kind kind, std::string user, std::string password)
    : m_kind(kind), m_user(std::move(user)), m_password(std::move(password)) {
  // The cameras end each connection after their reply.
  m_http.CloseAfterEachReply();
  m_http.OnAny([this](const netdev_test::HttpRequestRecord& r) { return Serve(r); });
}

void FakeXvisionCamera::SetPage(const std::string& page, std::string body) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_pages[page] = std::move(body);
}

std::vector<FakeXvisionCamera::Request> FakeXvisionCamera::Requests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests;
}

std::vector<FakeXvisionCamera::Request> FakeXvisionCamera::RequestsContaining(const std::string& text) {
  std::vector<Request> out;
  for (const Request& r : Requests())
    if (r.target.find(text) != std::string::npos) out.push_back(r);
  return out;
}

bool FakeXvisionCamera::WaitForRequestsContaining(const std::string& text, size_t count, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (RequestsContaining(text).size() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

netdev_test::HttpReply FakeXvisionCamera::Serve(const netdev_test::HttpRequestRecord& r) {
  const bool authorized = !m_refuseAll && r.Header("Authorization") ==
                                              "Basic " + netdev_test::Base64Encode(m_user + ":" + m_password);
  std::lock_guard<std::mutex> g(m_mutex);
  m_requests.push_back({r.target, authorized, std::chrono::steady_clock::now()});
  if (!authorized)
    return {401, "Unauthorized", "text/plain", {{"WWW-Authenticate", "Basic realm=\"xvision\""}}};
  const auto page = [&](const std::string& name) -> netdev_test::HttpReply {
    auto it = m_pages.find(name);
    if (it == m_pages.end()) return {404, "", "text/plain", {}};
    return netdev_test::TextReply(it->second);
  };
  const netdev_test::HttpReply ok = netdev_test::TextReply("OK\r\n");
  if (r.path == "/com/ptz.cgi" || r.path == "/com/ptzconfig.cgi") return ok;
  if (m_kind == Kind::kParamCgi) {
    if (r.path == "/param.cgi") {
      const std::string action = netdev_test::QueryValue(r.query, "action");
      if (action == "update") return ok;
      if (action == "list")
        return page(netdev_test::QueryValue(r.query, "group").empty() ? "list" : "sensor");
    }
    if (r.path == "/imagesize.cgi") return page("imagesize");
  }
  if (m_kind == Kind::kHttpapi) {
    if (r.path == "/httpapi/ReadParam") return page(netdev_test::QueryValue(r.query, "page"));
    if (r.path == "/httpapi/GetState") return page("state");
    if (r.path == "/httpapi/WriteParam" || r.path == "/httpapi/SendPTZ" || r.path == "/httpapi/SetState")
      return ok;
  }
  return {404, "", "text/plain", {}};
}

std::string ParamCgiList(const std::string& model, int rtspPort) {
  return "root.Brand.Brand=Xvision\r\nNetwork.UPnP.FriendlyName=" + model +
         " - Lobby\r\nNetwork.RTSP.Port=" + std::to_string(rtspPort) +
         "\r\nAudioSource.A0.AudioEncoding=g726\r\nAudioSource.A0.SampleRate=8000\r\n"
         "AudioSource.A0.BitRate=16000\r\n";
}

std::string HttpapiSystemPage(const std::string& model, int standard) {
  return "SYS_MODELNAME=Truen " + model +
         "\r\nSYS_ISIPCAM=1\r\nSYS_NUMOFSENSOR=2\r\nSYS_NUMOFALARM=2\r\nSYS_STANDARD=" +
         std::to_string(standard) + "\r\n";
}

std::string HttpapiVideoPage(int resolution, int rate) {
  return "VID_RESOLUTION=" + std::to_string(resolution) + "\r\nVID_FRAMERATE=" + std::to_string(rate) +
         "\r\nVID_DUALRESOLUTION=" + std::to_string(resolution) +
         "\r\nVID_DUALFRAMERATE=" + std::to_string(rate) +
         "\r\nVID_BRIGHTNESS=11\r\nVID_CONTRAST=22\r\nVID_HUE=33\r\nVID_SATURATION=44\r\n";
}

std::string HttpapiNetworkPage(int rtspPort) {
  return "NET_BASEPORT=2222\r\nNET_RTSPPORT=" + std::to_string(rtspPort) + "\r\n";
}

}  // namespace fakes
