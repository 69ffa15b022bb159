// A fake SANYO camera on 127.0.0.1: every connection carries one request, answered with the exact
// bytes set for its path and closed, as the cameras do. The language page hands out the session
// cookie; liveimg.cgi answers one JPEG part; every request is recorded.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/scripted_tcp_server.h"

namespace fakes {

// A 40-character cookie as the cameras send it.
inline constexpr const char* kSanyoCookie = "NOBSESS=0123456789abcdef0123456789abcdef";

// "HTTP/1.1 200 OK", the header lines given, an empty line, then body.
std::string SanyoReply(const std::string& body, const std::string& headers = "", int status = 200);
// liveimg.cgi's answer: the status line, then one part announcing picture with Content-Length.
std::string SanyoPictureAnswer(const std::string& picture, int status = 200);

class SanyoCamera {
 public:
  // Answers: the raw bytes of a request (request line and headers) for the path, or "" to close
  // without a reply.
  using Handler = std::function<std::string(const std::string& request)>;
  SanyoCamera();
  int Port() const { return m_server.Port(); }
  // The answer of path (without its query); the language page answers the cookie by default.
  void On(const std::string& path, Handler handler);
  void Set(const std::string& path, const std::string& reply);
  std::vector<std::string> Requests();
  // The requests whose request line contains text.
  std::vector<std::string> RequestsContaining(const std::string& text);
  // When each request of RequestsContaining(text) arrived.
  std::vector<std::chrono::steady_clock::time_point> ArrivalsContaining(const std::string& text);
  void DropAll() { m_server.DropAll(); }
  netdev_test::ScriptedTcpServer& Server() { return m_server; }

 private:
  void Serve(netdev_test::TcpConnection& c);
  std::mutex m_lock;
  std::map<std::string, Handler> m_handlers;
  std::vector<std::string> m_requests;
  std::vector<std::chrono::steady_clock::time_point> m_arrivals;
  netdev_test::ScriptedTcpServer m_server;
};

}  // namespace fakes
