// A camera of the dorn group on 127.0.0.1 for the ipcam_sdk and driver tests. One listener serves
// everything the library asks on the camera's ports: CGI requests get the reply the test set for
// their path (200 with a body, or a whole reply text), optionally behind a Basic login; stream
// requests (GetStream.cgi, GetData.cgi, GetAudioData.cgi ...) get their header and then the
// stream bytes the test queued, held open (or repeated) until the connection is dropped.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "netdev_test/scripted_tcp_server.h"

namespace fakes {

// One CGI request as the camera saw it: the path, and the query behind "?" (empty without one).
struct DornCgiCall {
  std::string path;
  std::string query;
  bool hasQuery = false;
};

struct DornStream {
  std::string header = "HTTP/1.1 200 OK\r\n\r\n";
  std::string body;    // sent once after the header
  std::string repeat;  // then sent again and again (every repeatMs) until the drop
  int repeatMs = 20;
  bool closeAfter = false;   // close after the body instead of holding the connection
  bool recordInput = false;  // keep what the library sends after its request (a talk connection)
};

class FakeDornCamera {
 public:
  FakeDornCamera();
  ~FakeDornCamera();
  FakeDornCamera(const FakeDornCamera&) = delete;
  FakeDornCamera& operator=(const FakeDornCamera&) = delete;

  int Port() const { return m_server.Port(); }
  // The reply to a CGI path (the request target without "/" and without the query).
  void SetCgi(const std::string& path, const std::string& body);
  void SetReply(const std::string& path, const std::string& wholeReply);
  // Requests that do not carry "Authorization:Basic <credentials>" get a 401 (streams too).
  void RequireLogin(const std::string& base64Credentials);
  // What a request whose path begins with prefix gets (the longest prefix wins over CGI replies).
  void SetStream(const std::string& prefix, DornStream stream);

  // Every request head (up to the empty line) in order of arrival.
  std::vector<std::string> Requests();
  // Every request as path and query, in order of arrival; the queries a path was sent with.
  std::vector<DornCgiCall> CgiCalls();
  std::vector<std::string> QueriesOf(const std::string& path);
  void ClearRequests();
  // What the library sent after its request on the stream connections of prefix (recordInput).
  std::string Received(const std::string& prefix);
  bool WaitForReceived(const std::string& prefix, size_t bytes, int timeoutMs);
  // Requests whose text contains needle.
  size_t CountRequests(const std::string& needle);
  bool WaitForRequest(const std::string& needle, size_t count, int timeoutMs);
  // Shuts every open connection (the streams end); refuses later connects.
  void DropAll() { m_server.DropAll(); }
  void StopListening() { m_server.StopListening(); }
  int ConnectionCount() const { return m_server.ConnectionCount(); }

 private:
  void Serve(netdev_test::TcpConnection& c);

  std::mutex m_lock;
  std::condition_variable m_cv;
  std::map<std::string, std::string> m_replies;
  std::map<std::string, DornStream> m_streams;
  std::string m_login;
  std::vector<std::string> m_requests;
  std::map<std::string, std::string> m_received;
  netdev_test::ScriptedTcpServer m_server;
};

// A camera's dedicated talk port: keeps every byte the library sends to it.
class DornTalkPort {
 public:
  DornTalkPort();
  int Port() const { return m_server.Port(); }
  std::string Received();
  bool WaitForReceived(size_t bytes, int timeoutMs);

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::string m_received;
  netdev_test::ScriptedTcpServer m_server;
};

// A 200 reply with the body and its Content-Length.
std::string DornOk(const std::string& body);

}  // namespace fakes
