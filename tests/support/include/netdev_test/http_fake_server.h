// An HTTP server on 127.0.0.1 for CGI and SOAP fakes: routes answered by the test, optional Basic
// or Digest (RFC 7616 MD5, qop=auth) challenges, and a record of every request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "netdev_test/http_auth.h"  // HeaderList, DigestOptions, Md5Hex, ParseDigestParams

namespace httplib {
class Server;
class ThreadPool;
}

namespace netdev_test {

struct HttpRequestRecord {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;  // the raw text after '?', empty without one
  HeaderList headers;
  std::string body;
  bool authorized = true;  // passed the configured challenge (true without one)
  std::string user;        // the user name the client authenticated as, when it did

  // First header of that name (case-insensitive), or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
  HeaderList headers;
};

using HttpResponder = std::function<HttpReply(const HttpRequestRecord&)>;

// A 200 reply with a plain-text body, as camera pages answer.
inline HttpReply TextReply(std::string body) { return HttpReply{200, std::move(body), "text/plain", {}}; }

// The raw value of name=value among the '&'-separated items of a query, "" when absent.
inline std::string QueryValue(const std::string& query, const std::string& name) {
  size_t pos = 0;
  while (pos <= query.size()) {
    const size_t amp = query.find('&', pos);
    std::string item = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (item.compare(0, name.size() + 1, name + "=") == 0) return item.substr(name.size() + 1);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return {};
}

class HttpFakeServer {
 public:
  // Listens on 127.0.0.1 at an ephemeral port; answers 404 until routes are added.
  HttpFakeServer();
  ~HttpFakeServer();
  HttpFakeServer(const HttpFakeServer&) = delete;
  HttpFakeServer& operator=(const HttpFakeServer&) = delete;

  int Port() const { return m_port; }
  // Answers method ("*" for any) on exactly path. Later routes win over earlier ones.
  void On(std::string method, std::string path, HttpResponder responder);
  // Answers every request no route takes.
  void OnAny(HttpResponder responder);
  // Challenges every request that lacks these credentials with 401 and WWW-Authenticate.
  void RequireBasic(std::string user, std::string password, std::string realm = "netdev-test");
  void RequireDigest(std::string user, std::string password, DigestOptions options = {});
  void RequireNoAuth();
  // From now on each connection serves one request and is closed after its reply, as cameras
  // whose pages end their connection do. Call before the first request.
  void CloseAfterEachReply();

  std::vector<HttpRequestRecord> Requests();
  size_t RequestCount();
  bool WaitForRequests(size_t count, int timeoutMs);
  void Clear();

 private:
  struct Route {
    std::string method, path;
    HttpResponder responder;
  };
  enum class Auth { None, Basic, Digest };

  HttpReply Handle(HttpRequestRecord& record);
  bool CheckBasic(HttpRequestRecord& record) const;
  bool CheckDigest(HttpRequestRecord& record) const;
  std::string Challenge() const;

  std::unique_ptr<httplib::Server> m_server;
  // The server's workers, started in the constructor: a test that counts the process's threads
  // takes its baseline once the fake is made, and the server would start its own pool later, on
  // its listening thread.
  std::unique_ptr<httplib::ThreadPool> m_workers;
  std::thread m_thread;
  std::atomic<bool> m_listenReturned{false};
  int m_port = 0;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Route> m_routes;
  HttpResponder m_fallback;
  std::vector<HttpRequestRecord> m_requests;
  Auth m_auth = Auth::None;
  std::string m_user, m_password, m_realm;
  DigestOptions m_digest;
};

}  // namespace netdev_test
