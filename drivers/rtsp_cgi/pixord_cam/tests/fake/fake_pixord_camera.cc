/*
 * Answers one request per connection from a table of pages. Serve reads up to the empty line,
 * ParseRequest splits the request line, the Basic login is looked up, the request is recorded, and
 * the page stored for its path makes the reply. m_mutex guards the logins, pages and recorded
 * requests, which tests may change or read while the server is running.
 */
#include "fake_pixord_camera.h"

#include "netdev_test/http_auth.h"

namespace fakes {
namespace {

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Error";
  }
}

PixordRequest ParseRequest(const std::string& raw) {
  PixordRequest r;
  r.raw = raw;
  r.line = raw.substr(0, raw.find("\r\n"));
  // Skips any run of blanks after the method, so "GET  /a?b=1 Http/1.1" gives the target "/a?b=1".
  // A line without a blank leaves the target empty.
  const size_t start = r.line.find_first_not_of(' ', r.line.find(' '));
  if (start != std::string::npos) r.target = r.line.substr(start, r.line.find(' ', start) - start);
  const size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  return r;
}

}  // namespace

// m_server is declared last, so the mutex and maps its handler uses are built before it and
// destroyed after it.
FakePixordCamera::FakePixordCamera(std::string user, std::string password)
    : m_server([this](netdev_test::TcpConnection& c) { Serve(c); }) {
  AlsoAccept(user, password);
}

FakePixordCamera::~FakePixordCamera() = default;

void FakePixordCamera::AlsoAccept(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_logins[netdev_test::Base64Encode(user + ":" + password)] = user;
}

void FakePixordCamera::SetPage(const std::string& path, std::string body) {
  SetPage(path, [body = std::move(body)](const PixordRequest&) { return PixordReply{200, body}; });
}

void FakePixordCamera::SetPage(const std::string& path, Page page) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_pages[path] = std::move(page);
}

std::vector<PixordRequest> FakePixordCamera::Requests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests;
}

std::vector<PixordRequest> FakePixordCamera::RequestsContaining(const std::string& text) {
  std::vector<PixordRequest> out;
  for (const PixordRequest& r : Requests())
    if (r.line.find(text) != std::string::npos) out.push_back(r);
  return out;
}

void FakePixordCamera::Clear() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_requests.clear();
}

void FakePixordCamera::Serve(netdev_test::TcpConnection& c) {
  std::string raw;
  if (!c.ReceiveUntil("\r\n\r\n", &raw)) return;
  PixordRequest r = ParseRequest(raw);
  Page page;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    constexpr std::string_view kBasic = "\r\nAuthorization: Basic ";
    if (const size_t at = raw.find(kBasic); at != std::string::npos) {
      const size_t from = at + kBasic.size();
      auto login = m_logins.find(raw.substr(from, raw.find("\r\n", from) - from));
      if (login != m_logins.end()) r.user = login->second;
    }
    // Recorded before the reply goes out and whether or not the login passed, so a client that has
    // its answer finds its request here, 401 and 404 included.
    m_requests.push_back(r);
    // The page is copied out and called after the lock is released; a page may therefore call
    // Requests or SetPage without locking m_mutex twice.
    if (auto it = m_pages.find(r.path); it != m_pages.end() && !r.user.empty()) page = it->second;
  }
  PixordReply reply = r.user.empty() ? PixordReply{401, "Unauthorized"} : page ? page(r) : PixordReply{404, ""};
  c.Send("HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) +
         "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(reply.body.size()) +
         "\r\nConnection: close\r\n\r\n" + reply.body);
}

}  // namespace fakes
