/*
 * Serves the camera's page from a map of values, so that what one request stores the next one
 * reads. A request passes the optional gate first and then Serve, which walks its query and builds
 * one reply line per item. The map and the refusal flag are shared by the server's handler and the
 * test's own calls, and m_mutex guards both.
 */
#include "fake_asoni_camera.h"

namespace fakes {

FakeAsoniCamera::FakeAsoniCamera(AsoniCameraConfig config) : m_config(std::move(config)) {
  m_http.RequireBasic(m_config.user, m_config.password);
  m_http.CloseAfterEachReply();
  m_http.OnAny([this](const netdev_test::HttpRequestRecord& r) {
    // Waits before Serve takes m_mutex, so a held setting does not block reads or the test's
    // calls. The pointer is loaded once, so clearing it meanwhile does no harm.
    if (netdev_test::RequestGate* gate = m_settingsGate; gate && r.query.find('=') != std::string::npos) gate->Pass();
    return Serve(r);
  });
}

netdev_test::HttpReply FakeAsoniCamera::Serve(const netdev_test::HttpRequestRecord& r) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (r.path != "/vb.htm" || m_refused) return netdev_test::HttpReply{404, "Not Found", "text/plain", {}};
  std::string body;
  size_t from = 0;
  // The bound includes the size itself: after a closing '&' one empty item is left, which is
  // skipped.
  while (from <= r.query.size()) {
    const size_t amp = r.query.find('&', from);
    const std::string item = r.query.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
    if (const size_t eq = item.find('='); eq != std::string::npos) {
      m_config.values[item.substr(0, eq)] = item.substr(eq + 1);
      body += "OK " + item.substr(0, eq) + "\r\n";
    } else if (!item.empty()) {
      const auto it = m_config.values.find(item);
      body += it == m_config.values.end() ? "NG " + item + "\r\n" : item + "=" + it->second + "\r\n";
    }
    if (amp == std::string::npos) break;
    from = amp + 1;
  }
  return netdev_test::TextReply(body);
}

std::vector<std::string> FakeAsoniCamera::Targets() {
  std::vector<std::string> out;
  // Requests without a valid login are left out, so a client's first try before the Basic
  // challenge does not show up.
  for (const auto& r : m_http.Requests())
    if (r.authorized) out.push_back(r.target);
  return out;
}

std::string FakeAsoniCamera::Value(const std::string& key) {
  std::lock_guard<std::mutex> g(m_mutex);
  const auto it = m_config.values.find(key);
  return it == m_config.values.end() ? std::string() : it->second;
}

void FakeAsoniCamera::SetValue(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_config.values[key] = value;
}

void FakeAsoniCamera::Refuse(bool refused) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_refused = refused;
}

}  // namespace fakes
