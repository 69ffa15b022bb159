/*
 * Answers HTTP requests from a table of pages that a test can change while the server runs, and
 * logs them for the test to search or wait on. The server hands its requests to Serve, which logs
 * first, then refuses, answers 404 or runs the page. One mutex guards the pages, the refusal
 * status and the log.
 */
#include "fake_ini_camera.h"

#include <thread>

namespace fakes {

FakeIniCamera::FakeIniCamera() {
  m_http.CloseAfterEachReply();
  m_http.OnAny([this](const netdev_test::HttpRequestRecord& r) { return Serve(r); });
}

FakeIniCamera::~FakeIniCamera() = default;

void FakeIniCamera::SetPage(const std::string& path, std::string body) {
  SetPage(path, [body = std::move(body)](const netdev_test::HttpRequestRecord&) { return netdev_test::TextReply(body); });
}

void FakeIniCamera::SetPage(const std::string& path, Page page) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_pages[path] = std::move(page);
}

void FakeIniCamera::RefuseAll(int status) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_refuse = status;
}

netdev_test::HttpReply FakeIniCamera::Serve(const netdev_test::HttpRequestRecord& r) {
  Page page;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Logged before the refusal and the page lookup, so requests answered with the refusal status
    // or 404 count too.
    m_requests.push_back({r.method, r.target, r.Header("Authorization"), r.body, std::chrono::steady_clock::now()});
    if (m_refuse) return netdev_test::HttpReply{m_refuse, "refused"};
    auto it = m_pages.find(r.path);
    if (it == m_pages.end()) return netdev_test::HttpReply{404, "Not Found"};
    page = it->second;
  }
  // Runs on a copy with the mutex released, so a page may call SetPage or Requests without
  // deadlock.
  return page(r);
}

std::vector<IniCamRequest> FakeIniCamera::Requests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests;
}

std::vector<IniCamRequest> FakeIniCamera::RequestsContaining(const std::string& text) {
  std::vector<IniCamRequest> out;
  for (const IniCamRequest& r : Requests())
    if (r.target.find(text) != std::string::npos) out.push_back(r);
  return out;
}

bool FakeIniCamera::WaitForRequests(const std::string& text, size_t count, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Checked before the clock, so a count already reached succeeds even with timeoutMs 0.
  while (RequestsContaining(text).size() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void FakeIniCamera::Clear() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_requests.clear();
}

}  // namespace fakes
