/*
 * Answers the driver's HTTP requests from a small state kept in memory: the server hands a request
 * to Serve, which picks the reply by exact path. What dio_set.htm and image_set.htm store comes
 * back from dio_get.htm and image_get.htm, while ptz_set.htm and stream_set.htm only answer OK.
 * Tests change the input and the stream_get.htm reply through setters that share m_mutex with
 * Serve, and check what the driver sent through the server's own request record.
 */
#include "fake_shany_camera.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace fakes {
namespace {

using netdev_test::QueryValue;

netdev_test::HttpReply Text(std::string body) { return netdev_test::TextReply(std::move(body)); }

}  // namespace

// The handler keeps this, so the object has to stay at one address while m_http runs; its mutex
// member already rules out copying and moving.
FakeShanyCamera::FakeShanyCamera(ShanyCameraConfig config) : m_config(std::move(config)) {
  if (m_config.digest)
    m_http.RequireDigest(m_config.user, m_config.password);
  else
    m_http.RequireBasic(m_config.user, m_config.password);
  m_http.CloseAfterEachReply();
  m_http.OnAny([this](const netdev_test::HttpRequestRecord& r) { return Serve(r); });
}

netdev_test::HttpReply FakeShanyCamera::Serve(const netdev_test::HttpRequestRecord& r) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (r.path == "/sysinfo_get.htm")
    return Text("brand=" + m_config.brand + "\r\nmodel=" + m_config.model + "\r\nmac=" + m_config.mac +
                "\r\nrtsphttpport=" + std::to_string(m_config.rtspHttpPort) + "\r\n");
  if (r.path == "/ptz_set.htm" || r.path == "/stream_set.htm") return Text("OK\r\n");
  if (r.path == "/dio_get.htm")
    return Text("giointype=" + std::to_string(m_input) + "\r\ngioouttype=" + std::to_string(m_output) + "\r\n");
  if (r.path == "/dio_set.htm") {
    m_output = std::atoi(QueryValue(r.query, "gioouttype").c_str());
    return Text("OK\r\n");
  }
  if (r.path == "/stream_get.htm") {
    // Any status but 200 is answered as 404, whatever its number.
    if (m_config.streamGetStatus != 200) return netdev_test::HttpReply{404, "Not Found", "text/plain", {}};
    return Text(m_config.streamGet);
  }
  if (r.path == "/image_get.htm") return Text("brightness=" + std::to_string(m_brightness) + "\r\n");
  if (r.path == "/image_set.htm") {
    m_brightness = std::atoi(QueryValue(r.query, "brightness").c_str());
    return Text("OK\r\n");
  }
  return netdev_test::HttpReply{404, "Not Found", "text/plain", {}};
}

std::vector<std::string> FakeShanyCamera::Targets() {
  std::vector<std::string> out;
  for (const auto& r : m_http.Requests())
    if (r.authorized) out.push_back(r.target);
  return out;
}

std::vector<std::string> FakeShanyCamera::TargetsStartingWith(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& t : Targets())
    if (t.compare(0, prefix.size(), prefix) == 0) out.push_back(t);
  return out;
}

// Counts every matching request recorded so far, so waiting for one more takes the earlier count
// plus one. The count is checked before the clock, so a zero timeout still looks once.
bool FakeShanyCamera::WaitForTarget(const std::string& prefix, size_t count, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (TargetsStartingWith(prefix).size() < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void FakeShanyCamera::SetInput(int state) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_input = state;
}

int FakeShanyCamera::Output() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_output;
}

// Body and status change under one lock, so no reply mixes old and new; leaving out status ends an
// earlier refusal.
void FakeShanyCamera::SetStreamGet(std::string body, int status) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_config.streamGet = std::move(body);
  m_config.streamGetStatus = status;
}

}  // namespace fakes
