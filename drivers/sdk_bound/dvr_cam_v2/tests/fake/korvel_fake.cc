#include "korvel_fake.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ffmpeg_fixture.h"
#include "netdev_test/refused_port.h"

namespace korvel_test {

namespace {

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The keep-alive of the other end of an accepted connection, which the driver under test holds in
// this same process: the options live on the connecting socket, so they are read there (the
// socket of this process whose own address is the accepted one's peer and whose peer is its own).
KorvelRecorder::KeepAlive PeerKeepAlive(int accepted) {
  KorvelRecorder::KeepAlive k;
  sockaddr_in local{}, peer{};
  socklen_t n = sizeof local;
  if (::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &n) != 0) return k;
  n = sizeof peer;
  if (::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &n) != 0) return k;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return k;
  while (const dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == accepted || fd == ::dirfd(d)) continue;
    sockaddr_in own{}, other{};
    n = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &n) != 0 || own.sin_family != AF_INET) continue;
    n = sizeof other;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&other), &n) != 0) continue;
    if (!SameAddress(own, peer) || !SameAddress(other, local)) continue;
    int on = 0, idle = -1, interval = -1;
    socklen_t size = sizeof on;
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size);
    size = sizeof idle;
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
    size = sizeof interval;
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size);
    k = {on != 0, idle, interval};
    break;
  }
  ::closedir(d);
  return k;
}

// A listening TCP socket on address:port (0: any port); -1 on failure. *boundPort gets the port.
int Listen(const std::string& address, int port, int* boundPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  if (boundPort) *boundPort = ntohs(a.sin_port);
  return fd;
}

// Waits for a connection or the wake-up; the accepted descriptor, or -1 once woken.
int AcceptOrWake(int listenFd, int wakeFd) {
  pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fds[1].revents) return -1;
    if (fds[0].revents) {
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return fd;
    }
  }
}

void SetTimeouts(int fd, time_t seconds = 3) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string HeaderValue(const std::string& head, const std::string& name) {
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string key = "\r\n" + name + ":";
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find(key);
  if (at == std::string::npos) return "";
  size_t begin = at + key.size();
  while (begin < head.size() && head[begin] == ' ') ++begin;
  return head.substr(begin, head.find("\r\n", begin) - begin);
}

}  // namespace

// ---- TestPki ----

TestPki::TestPki() {
  std::string folder = (std::filesystem::temp_directory_path() / "korvel-pki-XXXXXX").string();
  if (!::mkdtemp(folder.data())) return;
  m_folder = folder;
  const std::string f = m_folder + "/";
  std::ofstream(f + "server.ext") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  auto req = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), ec.begin(), ec.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return netdev::test::RunProgram(head, "/dev/null") == 0;
  };
  m_ok = req({"openssl", "req", "-x509"}, {"-keyout", f + "ca.key", "-out", f + "ca.pem", "-days", "2", "-subj",
                                          "/CN=Korvel Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                          "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
         req({"openssl", "req"}, {"-keyout", f + "server.key", "-out", f + "server.csr", "-subj", "/CN=127.0.0.1"}) &&
         netdev::test::RunProgram({"openssl", "x509", "-req", "-in", f + "server.csr", "-CA", f + "ca.pem", "-CAkey", f + "ca.key",
                   "-CAcreateserial", "-out", f + "server.pem", "-days", "2", "-extfile", f + "server.ext"},
                                      "/dev/null") == 0 &&
         req({"openssl", "req", "-x509"}, {"-keyout", f + "self.key", "-out", f + "self.pem", "-days", "2", "-subj",
                                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
}

TestPki::~TestPki() {
  std::error_code ec;
  if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
}

// ---- WebServer ----

WebServer::WebServer(WebHandler handler, const std::string& certFile, const std::string& keyFile)
    : m_handler(std::move(handler)) {
  if (!certFile.empty()) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx && SSL_CTX_use_certificate_file(ctx, certFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
        SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) == 1) {
      m_ctx = ctx;
    } else if (ctx) {
      SSL_CTX_free(ctx);
    }
  }
  m_listen = Listen("127.0.0.1", 0, &m_port);
  m_wake = ::eventfd(0, EFD_CLOEXEC);
  m_thread = std::thread([this] { Loop(); });
}

WebServer::~WebServer() {
  const uint64_t one = 1;
  if (::write(m_wake, &one, sizeof one) < 0) {
  }
  m_thread.join();
  ::close(m_listen);
  ::close(m_wake);
  if (m_ctx) SSL_CTX_free(static_cast<SSL_CTX*>(m_ctx));
}

std::vector<WebRequest> WebServer::Requests() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_requests;
}

std::vector<std::string> WebServer::PlainRequestsOnTls() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_plainOnTls;
}

void WebServer::Loop() {
  for (;;) {
    const int fd = AcceptOrWake(m_listen, m_wake);
    if (fd < 0) return;
    // A client under sanitizers on a busy machine may load its trust store between the TCP
    // connect and its first byte for seconds.
    SetTimeouts(fd, 20);
    Serve(fd);
    ::close(fd);
  }
}

void WebServer::Serve(int fd) {
  SSL* ssl = nullptr;
  if (m_ctx) {
    // A plain request on the TLS port is noted by its target and left unanswered.
    char first[4];
    if (::recv(fd, first, sizeof first, MSG_PEEK | MSG_WAITALL) == 4 && std::memcmp(first, "GET ", 4) == 0) {
      std::string head;
      char buf[1024];
      ssize_t n;
      while (head.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) head.append(buf, n);
      const size_t sp = head.find(' ', 4);
      std::lock_guard<std::mutex> g(m_lock);
      m_plainOnTls.push_back(head.substr(4, sp == std::string::npos ? std::string::npos : sp - 4));
      return;
    }
    ssl = SSL_new(static_cast<SSL_CTX*>(m_ctx));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      ++m_failed;
      SSL_free(ssl);
      ERR_clear_error();
      return;
    }
  }
  auto readSome = [&](char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::recv(fd, buf, n, 0)); };
  auto writeAll = [&](const std::string& s) {
    size_t sent = 0;
    while (sent < s.size()) {
      const int n = ssl ? SSL_write(ssl, s.data() + sent, static_cast<int>(s.size() - sent))
                        : static_cast<int>(::send(fd, s.data() + sent, s.size() - sent, MSG_NOSIGNAL));
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  };
  std::string head;
  char buf[2048];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const int n = readSome(buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  if (head.find("\r\n\r\n") == std::string::npos) {
    ++m_failed;
  } else {
    WebRequest request;
    const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    request.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    request.authorization = HeaderValue(head, "Authorization");
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_requests.push_back(request);
    }
    const WebReply reply = m_handler(request);
    writeAll("HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Error") +
             "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(reply.body.size()) +
             "\r\nConnection: close\r\n\r\n" + reply.body);
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
  }
}

// ---- KorvelRecorder ----

KorvelRecorder::KorvelRecorder(Options options)
    : m_options(std::move(options)), m_events([this](netdev_test::TcpConnection& c) { ServeEvents(c); }) {
  m_rtspPort = netdev_test::RefusingLoopbackPort();
  auto handler = [this](const WebRequest& r) { return Page(r); };
  if (m_options.http) m_http = std::make_unique<WebServer>(handler);
  if (!m_options.httpsCert.empty()) m_https = std::make_unique<WebServer>(handler, m_options.httpsCert, m_options.httpsKey);
}

KorvelRecorder::~KorvelRecorder() {
  m_events.DropAll();
  std::lock_guard<std::mutex> g(m_eventLock);
  m_eventChanged.notify_all();
}

WebReply KorvelRecorder::Page(const WebRequest& r) {
  const std::string& t = r.target;
  if (t.find("GetEventNotificationServerInfo=") != std::string::npos) {
    if (!m_options.eventPortInReply) return {200, "{\"status\":\"ok\",\"bEnable\":true}"};
    return {200, "{\"status\":\"ok\",\"nPort\":" + std::to_string(m_events.Port()) + "}"};
  }
  if (t.find("GetRTSPServerInfo=") != std::string::npos) {
    return {200, "{\"status\":\"ok\",\"nPort\":" + std::to_string(m_rtspPort.load()) + ",\"strUsername\":\"" +
                     m_options.rtspUser + "\",\"strPassword\":\"" + m_options.rtspPassword + "\"}"};
  }
  if (t.find("IsSmartCam=") != std::string::npos) {
    if (m_options.isSmartCamFails) return {404, ""};
    return {200, m_options.smartCam ? "1" : "0"};
  }
  if (t.find("GetCameraCount=") != std::string::npos) {
    if (m_options.cameraCountFails) return {500, ""};
    return {200, m_options.cameraCountReply};
  }
  if (t.find("CameraType=") != std::string::npos) {
    if (m_options.cameraTypeReply.empty()) return {404, ""};
    return {200, m_options.cameraTypeReply};
  }
  return {404, ""};
}

void KorvelRecorder::ServeEvents(netdev_test::TcpConnection& c) {
  std::string first;
  if (!c.ReceiveUntil(std::string_view("\0", 1), &first, 5000)) return;
  const KeepAlive keepAlive = PeerKeepAlive(c.Descriptor());
  size_t sent = 0;
  {
    std::lock_guard<std::mutex> g(m_eventLock);
    m_subscriptions.push_back(first);
    m_keepAlives.push_back(keepAlive);
    sent = m_outbox.size();  // only what is sent from now on
  }
  m_eventChanged.notify_all();
  while (!c.Dropped()) {
    std::vector<std::string> toSend;
    {
      std::unique_lock<std::mutex> g(m_eventLock);
      m_eventChanged.wait_for(g, std::chrono::milliseconds(50), [&] { return m_outbox.size() > sent; });
      toSend.assign(m_outbox.begin() + static_cast<long>(sent), m_outbox.end());
      sent = m_outbox.size();
    }
    for (const std::string& text : toSend) {
      std::string packet("\x01\x00\x00\x00", 4);
      packet += text;
      packet.push_back('\0');
      if (!c.Send(packet)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // one notification a receive
    }
  }
}

std::vector<std::string> KorvelRecorder::Subscriptions() {
  std::lock_guard<std::mutex> g(m_eventLock);
  return m_subscriptions;
}

std::vector<KorvelRecorder::KeepAlive> KorvelRecorder::EventKeepAlives() {
  std::lock_guard<std::mutex> g(m_eventLock);
  return m_keepAlives;
}

bool KorvelRecorder::WaitForSubscriptions(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_eventLock);
  return m_eventChanged.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_subscriptions.size() >= count; });
}

void KorvelRecorder::Notify(const std::string& text) {
  {
    std::lock_guard<std::mutex> g(m_eventLock);
    m_outbox.push_back(text);
  }
  m_eventChanged.notify_all();
}

// ---- WebServerInfoResponder ----

WebServerInfoResponder::WebServerInfoResponder(const std::string& address, int port, std::string text)
    : m_text(std::move(text)) {
  m_listen = Listen(address, port, nullptr);
  m_wake = ::eventfd(0, EFD_CLOEXEC);
  if (m_listen >= 0) m_thread = std::thread([this] { Loop(); });
}

WebServerInfoResponder::~WebServerInfoResponder() {
  const uint64_t one = 1;
  if (::write(m_wake, &one, sizeof one) < 0) {
  }
  if (m_thread.joinable()) m_thread.join();
  if (m_listen >= 0) ::close(m_listen);
  ::close(m_wake);
}

void WebServerInfoResponder::Loop() {
  for (;;) {
    const int fd = AcceptOrWake(m_listen, m_wake);
    if (fd < 0) return;
    SetTimeouts(fd);
    std::string request;
    char buf[256];
    while (request.find('\0') == std::string::npos && request.size() < 4096) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    if (request.rfind("GET WEB_SERVER_INFO\r\n", 0) == 0) {
      ++m_requests;
      std::string answer("\x01\x00\x00\x00", 4);
      answer += m_text;
      answer.push_back('\0');
      ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::shutdown(fd, SHUT_WR);
    ::recv(fd, buf, sizeof buf, 0);  // until the client closes
    ::close(fd);
  }
}

}  // namespace korvel_test
