/*
 * Plays the camera's HTTP side from texts the tests set. The HTTP server passes each request to
 * Serve, which judges the login, records the request and then picks a reply by path. Pages, states
 * and the record are shared between the tests and the server under m_mutex; the two refusal flags
 * are atomics, set without it.
 */
#include "fake_truen_camera.h"

namespace fakes {

FakeTruenCamera::FakeTruenCamera(std::string user, std::string password)
    : m_user(std::move(user)), m_password(std::move(password)) {
  // The camera ends each connection after its reply.
  m_http.CloseAfterEachReply();
  m_http.OnAny([this](const netdev_test::HttpRequestRecord& r) { return Serve(r); });
}

void FakeTruenCamera::SetPage(const std::string& page, std::string body) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_pages[page] = std::move(body);
}

void FakeTruenCamera::SetStates(std::string body) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_states = std::move(body);
}

std::vector<FakeTruenCamera::Request> FakeTruenCamera::Requests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests;
}

std::vector<FakeTruenCamera::Request> FakeTruenCamera::RequestsContaining(const std::string& text) {
  std::vector<Request> out;
  // Requests() returns a copy taken under the lock, so the search runs unlocked; holding m_mutex
  // here as well would deadlock, as it isn't recursive.
  for (const Request& r : Requests())
    if (r.target.find(text) != std::string::npos) out.push_back(r);
  return out;
}

netdev_test::HttpReply FakeTruenCamera::Serve(const netdev_test::HttpRequestRecord& r) {
  const bool authorized =
      !m_refuseAll && r.Header("Authorization") == "Basic " + netdev_test::Base64Encode(m_user + ":" + m_password);
  const std::string page = netdev_test::QueryValue(r.query, "page");
  std::lock_guard<std::mutex> g(m_mutex);
  // Recorded before a reply is chosen, so requests answered 401 or 404 count too.
  m_requests.push_back({r.target, authorized ? m_user : "", authorized});
  const bool settings = r.path == "/httpapi/ReadParam" && page != "system";
  // Without a valid login, page=video passes by default but page=system gets 401; RefuseAll
  // overrides both, even for the right login.
  if (!authorized && !(settings && !m_protectSettings && !m_refuseAll))
    return {401, "Unauthorized", "text/plain", {{"WWW-Authenticate", "Basic realm=\"truen\""}}};
  if (r.path == "/httpapi/ReadParam") {
    auto it = m_pages.find(page);
    if (it == m_pages.end()) return {404, "", "text/plain", {}};
    return netdev_test::TextReply(it->second);
  }
  if (r.path == "/httpapi/GetState") return netdev_test::TextReply(m_states);
  if (r.path == "/httpapi/WriteParam" || r.path == "/httpapi/SendPTZ" || r.path == "/httpapi/SetState")
    return netdev_test::TextReply("OK\r\n");
  return {404, "", "text/plain", {}};
}

}  // namespace fakes
