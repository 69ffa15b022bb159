// A fake of the maker's recorders on 127.0.0.1: its CGI pages over HTTP and over HTTPS (a test CA
// made with the openssl command at test time), its event port, and the web server information
// answer the search asks for (on an address and port of the test's choice, 19117 inside a
// network namespace).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netdev_test/scripted_tcp_server.h"

namespace korvel_test {

// Certificates made with openssl in a folder of the test's own (removed with the object).
class TestPki {
 public:
  TestPki();
  ~TestPki();
  bool Ok() const { return m_ok; }
  std::string CaFile() const { return m_folder + "/ca.pem"; }
  // Signed by the CA, for 127.0.0.1.
  std::string ServerCert() const { return m_folder + "/server.pem"; }
  std::string ServerKey() const { return m_folder + "/server.key"; }
  // Signed by itself, for 127.0.0.1: trusted by nobody.
  std::string SelfSignedCert() const { return m_folder + "/self.pem"; }
  std::string SelfSignedKey() const { return m_folder + "/self.key"; }

 private:
  std::string m_folder;
  bool m_ok = false;
};

struct WebRequest {
  std::string target;         // path and query as sent
  std::string authorization;  // the Authorization header, "" without one
};
struct WebReply {
  int status = 200;
  std::string body;
};
using WebHandler = std::function<WebReply(const WebRequest&)>;

// HTTP/1.1 with one request a connection, plain or TLS, answering every request through the handler.
class WebServer {
 public:
  // certFile empty: plain HTTP.
  WebServer(WebHandler handler, const std::string& certFile = "", const std::string& keyFile = "");
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;
  int Port() const { return m_port; }
  std::vector<WebRequest> Requests();
  // Connections that ended before a request was read (a refused handshake, say).
  int FailedConnections() const { return m_failed.load(); }
  // The targets of plain HTTP requests that came to this TLS server, in order.
  std::vector<std::string> PlainRequestsOnTls();

 private:
  void Loop();
  void Serve(int fd);
  WebHandler m_handler;
  void* m_ctx = nullptr;  // SSL_CTX, or null for HTTP
  int m_listen = -1, m_wake = -1, m_port = 0;
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<WebRequest> m_requests;
  std::vector<std::string> m_plainOnTls;
  std::atomic<int> m_failed{0};
};

// The recorder's pages and event port. Any thread may change the settings.
class KorvelRecorder {
 public:
  struct Options {
    bool http = true;             // serves its pages over HTTP
    std::string httpsCert, httpsKey;  // and over HTTPS when given
    std::string rtspUser = "rec", rtspPassword = "rtsp-secret";
    bool eventPortInReply = true;
    bool smartCam = false;
    bool isSmartCamFails = false;  // the identification request is answered 404
    std::string cameraCountReply = "GetCameraCount=4";
    bool cameraCountFails = false;
    std::string cameraTypeReply;  // "" : the request fails
  };
  explicit KorvelRecorder(Options options);
  ~KorvelRecorder();

  int HttpPort() const { return m_http ? m_http->Port() : 0; }
  int HttpsPort() const { return m_https ? m_https->Port() : 0; }
  int EventPort() const { return m_events.Port(); }
  // The RTSP port its RTSP server answer names: by default a loopback port the test program holds
  // bound without listening, so a media client sent there is refused and never meets another program.
  void SetRtspPort(int port) { m_rtspPort = port; }
  int RtspPort() const { return m_rtspPort.load(); }
  std::vector<WebRequest> HttpRequests() { return m_http ? m_http->Requests() : std::vector<WebRequest>{}; }
  std::vector<WebRequest> HttpsRequests() { return m_https ? m_https->Requests() : std::vector<WebRequest>{}; }
  WebServer* Https() { return m_https.get(); }

  // Event port: what each connection sent first (up to and with its NUL), in order.
  std::vector<std::string> Subscriptions();
  bool WaitForSubscriptions(size_t count, int timeoutMs);
  // The keep-alive of the recorder's end of each event connection, in the order of Subscriptions().
  struct KeepAlive {
    bool on = false;
    int idleS = -1, intervalS = -1;  // -1: that end was not found in this process
  };
  std::vector<KeepAlive> EventKeepAlives();
  // Sends a notification (4-byte header and the text with its NUL) on every open event connection.
  void Notify(const std::string& text);
  // Closes every open event connection.
  void DropEventConnections() { m_events.DropAll(); }

 private:
  WebReply Page(const WebRequest& request);
  void ServeEvents(netdev_test::TcpConnection& c);

  Options m_options;
  std::atomic<int> m_rtspPort{0};
  std::unique_ptr<WebServer> m_http, m_https;
  std::mutex m_eventLock;
  std::condition_variable m_eventChanged;
  std::vector<std::string> m_subscriptions;
  std::vector<KeepAlive> m_keepAlives;
  std::vector<std::string> m_outbox;  // notifications every connection sends, in order
  netdev_test::ScriptedTcpServer m_events;
};

// The answer the search's probe gets: "<4 bytes><text>" once the probe's request arrived.
class WebServerInfoResponder {
 public:
  WebServerInfoResponder(const std::string& address, int port, std::string text);
  ~WebServerInfoResponder();
  bool Listening() const { return m_listen >= 0; }
  int Requests() const { return m_requests.load(); }

 private:
  void Loop();
  std::string m_text;
  int m_listen = -1, m_wake = -1;
  std::atomic<int> m_requests{0};
  std::thread m_thread;
};

}  // namespace korvel_test
