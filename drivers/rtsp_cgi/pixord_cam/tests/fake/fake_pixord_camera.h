// A fake PiXORD camera on 127.0.0.1. It reads each request as raw bytes (the cameras' clients send
// "Http/1.1" and two blanks after GET, which a strict HTTP server would refuse), answers pages by
// path with Basic authorization checked, closes after each reply and records every request as it
// came. Which CGI family it answers is which pages the test sets.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/scripted_tcp_server.h"

namespace fakes {

struct PixordRequest {
  std::string raw;          // request line and headers, up to the empty line
  std::string line;         // the request line as sent
  std::string target;       // path and query, blanks around it dropped
  std::string path, query;  // target split at "?"
  std::string user;         // the login that passed, "" when none
};

struct PixordReply {
  int status = 200;
  std::string body;
};

class FakePixordCamera {
 public:
  using Page = std::function<PixordReply(const PixordRequest&)>;
  // Requests need the login user:password (or one added by AlsoAccept); others get 401.
  FakePixordCamera(std::string user, std::string password);
  ~FakePixordCamera();

  int Port() const { return m_server.Port(); }
  // A 200 text page at the path, or a page of its own; a path without a page answers 404.
  void SetPage(const std::string& path, std::string body);
  void SetPage(const std::string& path, Page page);
  void AlsoAccept(const std::string& user, const std::string& password);

  std::vector<PixordRequest> Requests();
  std::vector<PixordRequest> RequestsContaining(const std::string& text);
  void Clear();

 private:
  void Serve(netdev_test::TcpConnection& c);

  std::mutex m_mutex;
  std::map<std::string, std::string> m_logins;  // Base64 of user:password -> user
  std::map<std::string, Page> m_pages;
  std::vector<PixordRequest> m_requests;
  netdev_test::ScriptedTcpServer m_server;
};

}  // namespace fakes
