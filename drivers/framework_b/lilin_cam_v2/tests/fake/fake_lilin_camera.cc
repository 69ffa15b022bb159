/*
 * Answers the camera's pages from state that the tests set and m_mutex guards. The server checks
 * the Basic credentials and records the requests; Serve picks a reply by path and, for the I/O
 * page, by query as well. A held I/O page waits on m_cv, which frees the mutex meanwhile, so the
 * setters and the other pages go on working. The destructor ends that wait before the server
 * member is destroyed.
 */
#include "fake_lilin_camera.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace fakes {
namespace {

netdev_test::HttpReply Text(std::string body) { return netdev_test::TextReply(std::move(body)); }
netdev_test::HttpReply NotFound() { return netdev_test::HttpReply{404, "Not Found", "text/plain", {}}; }

}  // namespace

// m_inputs is sized from m_config, since the parameter has been moved from by then; m_config is
// declared earlier and so is ready.
FakeLilinCamera::FakeLilinCamera(LilinCameraConfig config)
    : m_config(std::move(config)), m_inputs(static_cast<size_t>(m_config.inputs), 0) {
  m_http.RequireBasic(m_config.user, m_config.password);
  m_http.CloseAfterEachReply();
  m_http.OnAny([this](const netdev_test::HttpRequestRecord& r) { return Serve(r); });
}

FakeLilinCamera::~FakeLilinCamera() {
  // Before the server's workers are joined: a held page lets its worker go.
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_ending = true;
  }
  m_cv.notify_all();
}

netdev_test::HttpReply FakeLilinCamera::Serve(const netdev_test::HttpRequestRecord& r) {
  std::unique_lock<std::mutex> g(m_mutex);
  if (r.path == "/getsysinfo")
    return Text("brand=" + m_config.brand + "\r\ntype=" + m_config.type + "\r\nmodelname=" + m_config.modelName +
                "\r\nmac=" + m_config.mac + "\r\n");
  if (r.path == "/control" || r.path == "/ptzpreset" || r.path == "/camera") return Text("OK\r\n");
  if (r.path == "/io" && r.query == "input=check") {
    // A page that is not held passes at once. Refusal is read after the wait, and a held page
    // released by the destructor gets 404.
    m_cv.wait(g, [this] { return !m_ioHeld || m_ending; });
    if (m_ioRefused || m_ending) return NotFound();
    std::string body;
    // Index 0 is named input1: the states 0 and 1 give the lines input1=0 and input2=1.
    for (size_t i = 0; i < m_inputs.size(); ++i)
      body += "input" + std::to_string(i + 1) + "=" + std::to_string(m_inputs[i]) + "\n";
    return Text(body);
  }
  if (r.path == "/setio") {
    m_relay = std::atoi(netdev_test::QueryValue(r.query, "relay1").c_str());
    return Text("OK\r\n");
  }
  return NotFound();
}

std::vector<std::string> FakeLilinCamera::Targets() {
  std::vector<std::string> out;
  for (const auto& r : m_http.Requests())
    if (r.authorized) out.push_back(r.target);
  return out;
}

std::vector<std::string> FakeLilinCamera::TargetsStartingWith(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& t : Targets())
    if (t.compare(0, prefix.size(), prefix) == 0) out.push_back(t);
  return out;
}

// Requests recorded before the call count too, so an earlier match can meet a count of 1 at once.
bool FakeLilinCamera::WaitForTarget(const std::string& prefix, size_t count, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (TargetsStartingWith(prefix).size() < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void FakeLilinCamera::SetInput(int index, int state) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (index >= 0 && static_cast<size_t>(index) < m_inputs.size()) m_inputs[static_cast<size_t>(index)] = state;
}

int FakeLilinCamera::Relay() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_relay;
}

void FakeLilinCamera::HoldIoPage() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_ioHeld = true;
}

void FakeLilinCamera::RefuseIoPage() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_ioRefused = true;
}

}  // namespace fakes
