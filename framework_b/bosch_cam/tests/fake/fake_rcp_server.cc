/*
 * Answers RCP requests through one handler on an HTTP server: a write gets the set status, and a
 * read gets the body stored for its command number. SetValue wraps a value and stores it through
 * SetBody, so both fill the same map. The handler and the setters share that map and the write
 * status under m_mutex, so a test can alter a reply between requests.
 */
#include "fake_rcp_server.h"

namespace netdev_test {

FakeRcpServer::FakeRcpServer(std::string user, std::string password) {
  m_http.RequireDigest(std::move(user), std::move(password));
  m_http.On("GET", "/rcp.xml", [this](const HttpRequestRecord& r) {
    const std::string command = QueryValue(r.query, "command");
    std::lock_guard<std::mutex> g(m_mutex);
    // Writes leave before the map is searched, so a write needs no body set for its command.
    if (QueryValue(r.query, "direction") == "WRITE") return HttpReply{m_writeStatus, "<rcp></rcp>", "text/xml", {}};
    auto it = m_bodies.find(command);
    if (it == m_bodies.end()) return HttpReply{404, "unknown command", "text/plain", {}};
    return HttpReply{200, it->second, "text/xml", {}};
  });
}

std::string FakeRcpServer::Wrap(const std::string& command, const std::string& tag, const std::string& value) {
  return "<rcp><command><hex>" + command + "</hex><dec>0</dec></command><type>X</type><direction>READ</direction>"
         "<num>1</num><idstring></idstring><payload></payload><cltid>0x1</cltid><sessionid>0x00000000</sessionid>"
         "<auth>1</auth><protocol>TCP</protocol><result><" + tag + ">" + value + "</" + tag + "></result></rcp>";
}

void FakeRcpServer::SetBody(const std::string& command, std::string body) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_bodies[command] = std::move(body);
}

void FakeRcpServer::SetValue(const std::string& command, const std::string& tag, const std::string& value) {
  SetBody(command, Wrap(command, tag, value));
}

void FakeRcpServer::SetWriteStatus(int status) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_writeStatus = status;
}

std::vector<HttpRequestRecord> FakeRcpServer::Authorized() {
  std::vector<HttpRequestRecord> out;
  for (auto& r : m_http.Requests())
    if (r.authorized) out.push_back(r);
  return out;
}

}  // namespace netdev_test
