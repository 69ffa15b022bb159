#include "fake_forenix_camera.h"

#include <chrono>
#include <cstdlib>

namespace fakes {

FakeForenixCamera::FakeForenixCamera() {
  m_http.On("GET", "/GetMultimedia.cgi", [this](const netdev_test::HttpRequestRecord& r) { return Serve(r); });
}

FakeForenixCamera::~FakeForenixCamera() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_ending = true;
  }
  m_cv.notify_all();
}

void FakeForenixCamera::SetFormat(int channel, std::string body) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_formats[channel] = std::move(body);
}

void FakeForenixCamera::Stall(bool on) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_stall = on;
  }
  m_cv.notify_all();
}

int FakeForenixCamera::StalledRequests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_stalled;
}

std::vector<std::string> FakeForenixCamera::Queries() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_queries;
}

bool FakeForenixCamera::WaitForQueries(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_mutex);
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_queries.size() >= count; });
}

netdev_test::HttpReply FakeForenixCamera::Serve(const netdev_test::HttpRequestRecord& r) {
  std::unique_lock<std::mutex> g(m_mutex);
  m_queries.push_back(r.target);
  m_cv.notify_all();
  if (m_stall) {
    ++m_stalled;
    m_cv.wait(g, [this] { return !m_stall || m_ending; });
  }
  const int channel = std::atoi(netdev_test::QueryValue(r.query, "CH").c_str());
  auto it = m_formats.find(channel);
  return netdev_test::TextReply(it == m_formats.end() ? kDefaultFormat : it->second);
}

}  // namespace fakes
