/*
 * Imitates the two halves of UPnP discovery: a multicast responder that answers searches with a
 * location, and an HTTP server that returns the description found there. The two are not linked: a
 * test registers a body with Serve, then passes the matching Url to AddAnswer. Each runs its own
 * thread and guards its tables and counters with its own mutex, so both can be filled while
 * running. A failed bind starts no thread and shows as Running() being false.
 */
#include "fake_upnp_device.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

namespace fake_upnp {

DescriptionServer::DescriptionServer(const std::string& address, int port)
    : m_address(address), m_server(std::make_unique<httplib::Server>()) {
  // A few searchers fetch descriptions at a time: four workers, not one per core (thread starts
  // are what a test making many servers waits on, slowest under ThreadSanitizer).
  m_server->new_task_queue = [] { return new httplib::ThreadPool(4); };
  // One handler takes every path and looks the body up per request, so bodies can be added or
  // replaced while serving. The request is counted before the lookup, so a 404 counts too.
  m_server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> g(m_mutex);
    ++m_requests[req.path];
    auto it = m_bodies.find(req.path);
    if (it == m_bodies.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "text/xml");
  });
  if (port > 0)
    m_port = m_server->bind_to_port(m_address, port) ? port : 0;
  else
    m_port = m_server->bind_to_any_port(m_address);
  // The port is bound before the thread starts, so Port() and Url() are valid as soon as the
  // constructor returns.
  if (m_port > 0)
    m_thread = std::thread([this] {
      m_server->listen_after_bind();
      // Tells the destructor that the loop has ended, in case it failed before is_running() was
      // ever seen true.
      m_listenReturned = true;
    });
}

DescriptionServer::~DescriptionServer() {
  if (!m_thread.joinable()) return;
  // stop() does nothing until the accept loop runs, and the loop would then run for ever: a server
  // destroyed at once waits for its loop to begin (or to have failed) first.
  while (!m_server->is_running() && !m_listenReturned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  m_server->stop();
  m_thread.join();
}

void DescriptionServer::Serve(const std::string& path, const std::string& body) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_bodies[path] = body;
}

std::string DescriptionServer::Url(const std::string& path) const {
  return "http://" + m_address + ":" + std::to_string(m_port) + path;
}

int DescriptionServer::Requests(const std::string& path) {
  std::lock_guard<std::mutex> g(m_mutex);
  // A path never requested gets an entry of 0 here, which leaves the total unchanged.
  return m_requests[path];
}

int DescriptionServer::TotalRequests() {
  std::lock_guard<std::mutex> g(m_mutex);
  int n = 0;
  for (const auto& [path, count] : m_requests) n += count;
  return n;
}

namespace {

// The value of header `name` in a request, or "".
std::string HeaderValue(const std::string& request, const std::string& name) {
  // The search starts at the first line break, which skips the request line. Only the key is put
  // in upper case, so `name` must be given that way: "St: ssdp:all" matches "ST" and, split at its
  // first colon, gives "ssdp:all".
  size_t pos = 0;
  while ((pos = request.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    size_t colon = request.find(':', pos);
    size_t end = request.find("\r\n", pos);
    if (colon == std::string::npos || end == std::string::npos || colon > end) continue;
    std::string key = request.substr(pos, colon - pos);
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (key != name) continue;
    std::string value = request.substr(colon + 1, end - colon - 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
  return {};
}

}  // namespace

SsdpResponder::SsdpResponder() {
  m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(1900);
  // Bound to any address so that datagrams sent to the group arrive; the membership below limits
  // the group to loopback.
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ip_mreq group{};
  inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
  inet_pton(AF_INET, "127.0.0.1", &group.imr_interface);
  if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
    close(m_fd);
    m_fd = -1;
    return;
  }
  // Run polls without a timeout, so this descriptor is what lets the destructor wake it.
  m_wake = eventfd(0, EFD_CLOEXEC);
  m_thread = std::thread([this] { Run(); });
}

SsdpResponder::~SsdpResponder() {
  if (m_thread.joinable()) {
    const uint64_t one = 1;
    (void)!write(m_wake, &one, sizeof one);
    // The thread must have ended before the descriptors are closed, since it polls both of them.
    m_thread.join();
  }
  if (m_wake >= 0) close(m_wake);
  if (m_fd >= 0) close(m_fd);
}

void SsdpResponder::AddAnswer(const std::string& st, const std::string& location, const std::string& usn) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_answers.push_back({st, location, usn});
}

int SsdpResponder::Searches() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_searches;
}

// Counts from construction, not from this call: after one earlier search, waiting for 1 returns at
// once.
bool SsdpResponder::WaitForSearches(int n, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_mutex);
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_searches >= n; });
}

void SsdpResponder::Run() {
  char buffer[4096];
  for (;;) {
    pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) continue;
    // The wake descriptor is looked at first, so shutdown wins over searches still queued.
    if (p[1].revents) return;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    const std::string request(buffer, static_cast<size_t>(n));
    // Other traffic to the group, such as NOTIFY announcements, is neither counted nor answered.
    if (request.rfind("M-SEARCH * HTTP/1.1\r\n", 0) != 0) continue;
    const std::string st = HeaderValue(request, "ST");
    std::vector<Answer> answers;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      ++m_searches;
      // The copy lets replies go out without the lock. It is taken together with the count, so an
      // answer added after a search was counted applies only from the next one.
      answers = m_answers;
    }
    // Waiters wake before the replies are sent, so a finished wait does not mean that the searcher
    // has its answers.
    m_cv.notify_all();
    for (const Answer& a : answers) {
      // A search for "ssdp:all" gets one reply per answer, each carrying that answer's own ST
      // instead of the one searched for.
      if (st != a.st && st != "ssdp:all") continue;
      const std::string reply = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " + a.location +
                                "\r\nSERVER: Linux/6 UPnP/1.0 FakeCam/1.0\r\nST: " + a.st + "\r\nUSN: " + a.usn +
                                "\r\n\r\n";
      sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
}

// The values are inserted as they are, so a caller must escape characters such as & and < to keep
// the XML well formed.
std::string Description(const std::string& udn, const std::string& friendlyName, const std::string& manufacturer,
                        const std::string& manufacturerUrl, const std::string& modelName,
                        const std::string& modelNumber, const std::string& presentationUrl,
                        const std::string& deviceType) {
  return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
         "<deviceType>" + deviceType + "</deviceType><friendlyName>" + friendlyName +
         "</friendlyName><manufacturer>" + manufacturer + "</manufacturer><manufacturerURL>" + manufacturerUrl +
         "</manufacturerURL><modelName>" + modelName + "</modelName><modelNumber>" + modelNumber +
         "</modelNumber><UDN>" + udn + "</UDN><presentationURL>" + presentationUrl +
         "</presentationURL></device></root>\n";
}

}  // namespace fake_upnp
