/*
 * Plays the camera's CGI pages from a config and two I/O states that tests set, and lets tests
 * wait on what has arrived. Serve runs as the HTTP server's handler; one mutex guards the request
 * record, the I/O states and the stall flags it shares with the test's calls. One condition
 * variable works both ways: Serve notifies it when a request is recorded or held, and StallIo and
 * the destructor notify it to let held requests go.
 */
#include "fake_avtech_camera.h"

#include <cstdlib>

namespace fakes {
namespace {

using netdev_test::QueryValue;

netdev_test::HttpReply Text(std::string body) { return netdev_test::TextReply(std::move(body)); }

}  // namespace

FakeAvtechCamera::FakeAvtechCamera(AvtechCameraConfig config) : m_config(std::move(config)) {
  m_http.RequireBasic(m_config.user, m_config.password);
  m_http.CloseAfterEachReply();
  m_http.OnAny([this](const netdev_test::HttpRequestRecord& r) { return Serve(r); });
}

// Lets a held IO.cgi request go before the server member is destroyed, which happens after this
// body, when the guard has already released the mutex.
FakeAvtechCamera::~FakeAvtechCamera() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_ending = true;
  m_stall = false;
  m_cv.notify_all();
}

netdev_test::HttpReply FakeAvtechCamera::Serve(const netdev_test::HttpRequestRecord& r) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Recorded before the path is looked at, so requests that end in 404 or are held by a stall are
  // listed too.
  m_answered.push_back(AvtechRequest{r.target, std::chrono::steady_clock::now()});
  m_cv.notify_all();
  const std::string action = QueryValue(r.query, "action");
  if (r.path == "/cgi-bin/nobody/Machine.cgi")
    return Text("Capability.Vendor=" + m_config.vendor + "\r\nCapability.Model=" + m_config.model +
                "\r\nCapability.MAC=" + m_config.mac + "\r\n");
  if (r.path == "/cgi-bin/user/Serial.cgi" || r.path == "/cgi-bin/user/PTZ.cgi") return Text("OK\r\n");
  if (r.path == "/cgi-bin/supervisor/Preset.cgi" && action == "list") return Text(m_config.presetList);
  if (r.path == "/cgi-bin/user/IO.cgi") {
    if (m_stall) {
      ++m_stalled;
      m_cv.notify_all();
      // The wait releases the mutex, so other requests and the test's calls go on meanwhile. Once
      // released, or after 180 seconds, the request is still carried out.
      m_cv.wait_for(lock, std::chrono::seconds(180), [this] { return !m_stall || m_ending; });
    }
    if (action == "set") {
      m_output = std::atoi(QueryValue(r.query, "value").c_str());
      return Text("OK\r\n");
    }
    return Text("Input1=" + std::to_string(m_input) + "\r\nOutput1=" + std::to_string(m_output) + "\r\n");
  }
  return netdev_test::HttpReply{404, "Not Found", "text/plain", {}};
}

std::vector<AvtechRequest> FakeAvtechCamera::Answered() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_answered;
}

std::vector<AvtechRequest> FakeAvtechCamera::AnsweredContaining(const std::string& text) {
  std::vector<AvtechRequest> out;
  for (auto& r : Answered())
    if (r.target.find(text) != std::string::npos) out.push_back(r);
  return out;
}

bool FakeAvtechCamera::WaitForAnswered(const std::string& text, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Counts the whole record on each wake, so requests that came before this call count as well.
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    size_t n = 0;
    for (auto& r : m_answered)
      if (r.target.find(text) != std::string::npos) ++n;
    return n >= count;
  });
}

void FakeAvtechCamera::SetInput(int state) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_input = state;
}

void FakeAvtechCamera::SetOutput(int state) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_output = state;
}

int FakeAvtechCamera::Output() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_output;
}

void FakeAvtechCamera::StallIo(bool on) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_stall = on;
  m_cv.notify_all();
}

int FakeAvtechCamera::StalledRequests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_stalled;
}

}  // namespace fakes
