// A camera on 127.0.0.1 whose every connection carries one request, answered by its path with the
// exact bytes the test set, as cameras whose pages end their connection do; a path may instead
// stream (the script keeps the connection). Every request is recorded with its arrival time.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/push_fault.h"
#include "netdev_test/scripted_tcp_server.h"

namespace netdev_test {

// "HTTP/1.1 <status> <reason>", the header lines given (each with its CR LF), an empty line, body.
std::string RawReply(const std::string& body, const std::string& headers = "", int status = 200);

class PathCamera {
 public:
  // The raw answer to a request (request line and headers); "" closes without a reply.
  using Handler = std::function<std::string(const std::string& request)>;
  // Writes on the connection itself until it returns (a pushed stream).
  using StreamHandler = std::function<void(const std::string& request, TcpConnection& connection)>;

  PathCamera();
  int Port() const { return m_server.Port(); }
  // The answer for path (without its query); later calls replace earlier ones. Unset paths get 404.
  void On(const std::string& path, Handler handler);
  void Set(const std::string& path, const std::string& reply);
  void OnStream(const std::string& path, StreamHandler handler);
  // A pushed stream at path: head, then the parts in order; with repeat the parts again every
  // 10 ms until the connection is dropped, else the connection closes after them. While Fault()
  // plays, what it gives goes in place of each part.
  void SetPush(const std::string& path, std::string head, std::vector<std::string> parts, bool repeat);
  netdev_test::PushFault& Fault() { return m_pushFault; }
  std::vector<std::string> Requests();
  // The requests whose request line contains text, and when each arrived.
  std::vector<std::string> RequestsContaining(const std::string& text);
  std::vector<std::chrono::steady_clock::time_point> ArrivalsContaining(const std::string& text);
  void DropAll() { m_server.DropAll(); }

 private:
  void Serve(TcpConnection& c);
  std::mutex m_lock;
  std::map<std::string, StreamHandler> m_handlers;
  std::vector<std::string> m_requests;
  std::vector<std::chrono::steady_clock::time_point> m_arrivals;
  netdev_test::PushFault m_pushFault;
  ScriptedTcpServer m_server;
};

}  // namespace netdev_test
