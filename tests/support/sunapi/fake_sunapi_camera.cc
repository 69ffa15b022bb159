/*
 * Plays the camera's HTTP side for driver tests. The server member checks the credentials and
 * passes requests to Serve, which records them and then picks a key=value text reply by path and
 * msubmenu. One mutex guards both the record and the configuration, so values changed by setters
 * or by "set" requests show in later replies. Tests follow the traffic through the recorded
 * requests, either as copies or by waiting on the condition variable.
 */
#include "fake_sunapi_camera.h"

#include <cstdlib>

namespace fakes {
namespace {

using netdev_test::QueryValue;

netdev_test::HttpReply Text(std::string body) { return netdev_test::TextReply(std::move(body)); }

}  // namespace

FakeSunapiCamera::FakeSunapiCamera(SunapiCameraConfig config) : m_config(std::move(config)) {
  // Reads m_config, since the parameter was already moved from.
  if (m_config.digest)
    m_http.RequireDigest(m_config.user, m_config.password);
  else
    m_http.RequireBasic(m_config.user, m_config.password);
  m_http.CloseAfterEachReply();
  m_http.OnAny([this](const netdev_test::HttpRequestRecord& r) { return Serve(r); });
}

netdev_test::HttpReply FakeSunapiCamera::Serve(const netdev_test::HttpRequestRecord& r) {
  {
    // Recorded before the reply is built, so a woken waiter may run before the client has its
    // answer. Requests that end in 404 are recorded as well.
    std::lock_guard<std::mutex> g(m_mutex);
    m_answered.push_back(TimedRequest{r.method, r.target, r.body, std::chrono::steady_clock::now()});
  }
  m_cv.notify_all();
  // Held until the reply is complete, so a setter on the test's thread cannot change values
  // halfway through.
  std::lock_guard<std::mutex> g(m_mutex);
  const std::string sub = QueryValue(r.query, "msubmenu"), action = QueryValue(r.query, "action");
  if (r.path == "/stw-cgi/system.cgi" && sub == "deviceinfo")
    return Text("Manufacturer=" + m_config.manufacturer + "\r\nModel=" + m_config.model +
                "\r\nFirmwareVersion=" + m_config.firmware + "\r\n");
  if (r.path == "/stw-cgi/network.cgi" && sub == "rtsp") {
    std::string body = "Port=" + std::to_string(m_config.rtspPort) + "\r\n";
    for (const auto& l : m_rtspLines) body += l + "\r\n";
    return Text(body);
  }
  if (r.path == "/stw-cgi/network.cgi" && sub == "interface") return Text("InterfaceName=eth0\r\nMACAddress=" + m_config.mac + "\r\n");
  if (r.path == "/stw-cgi/image.cgi" && sub == "imageenhancements") {
    if (action == "set") {
      // atoi turns text without a leading number into 0, and no range is applied.
      m_config.brightness = std::atoi(QueryValue(r.query, "Brightness").c_str());
      return Text("OK\r\n");
    }
    return Text("Channel.0.Brightness=" + std::to_string(m_config.brightness) + "\r\n");
  }
  if (r.path == "/stw-cgi/media.cgi" && sub == "videoprofile") {
    // An empty profile list acts as a camera that lacks this page.
    if (m_config.videoProfiles.empty()) return netdev_test::HttpReply{404, "Not Found", "text/plain", {}};
    std::string body;
    // Profile numbers start at 1: the first entry becomes Channel.0.Profile.1.Name.
    for (size_t i = 0; i < m_config.videoProfiles.size(); ++i)
      body += "Channel.0.Profile." + std::to_string(i + 1) + ".Name=" + m_config.videoProfiles[i] + "\r\n";
    return Text(body);
  }
  if (r.path == "/stw-cgi/ptzconfig.cgi" && sub == "preset") {
    if (action == "view") {
      std::string body;
      for (const auto& [n, name] : m_config.presets)
        body += "Channel.0.Preset." + std::to_string(n) + ".Name=" + name + "\r\n";
      return Text(body);
    }
    if (action == "add" || action == "update") {
      // Both actions create or overwrite, so "update" on an unused number adds it and "add" on a
      // used one renames it.
      m_config.presets[std::atoi(QueryValue(r.query, "Preset").c_str())] = QueryValue(r.query, "Name");
      return Text("OK\r\n");
    }
  }
  if (r.path == "/stw-cgi/ptzcontrol.cgi") return Text("OK\r\n");
  // Also reached by a preset request whose action is none of view, add or update.
  return netdev_test::HttpReply{404, "Not Found", "text/plain", {}};
}

std::vector<TimedRequest> FakeSunapiCamera::Answered() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_answered;
}

std::vector<TimedRequest> FakeSunapiCamera::AnsweredContaining(const std::string& text) {
  std::vector<TimedRequest> out;
  // Works on the copy Answered() returns, so the mutex is not held during the text search.
  for (auto& r : Answered())
    if (r.target.find(text) != std::string::npos) out.push_back(r);
  return out;
}

bool FakeSunapiCamera::WaitForAnswered(const std::string& text, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_mutex);
  // Recounts the whole record at each wake-up, so matching requests from before the call count
  // towards the total.
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    size_t n = 0;
    for (const auto& r : m_answered)
      if (r.target.find(text) != std::string::npos) ++n;
    return n >= count;
  });
}

void FakeSunapiCamera::SetRtspPort(int port) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_config.rtspPort = port;
}

void FakeSunapiCamera::AddRtspLine(const std::string& line) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_rtspLines.push_back(line);
}

int FakeSunapiCamera::Brightness() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_config.brightness;
}

}  // namespace fakes
