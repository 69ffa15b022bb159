/*
 * Answers one request per connection: Serve reads the head, logs it, and then sends either a
 * stored reply or a stream. Tests set replies and streams and read the logs from their own
 * threads, so m_lock guards all of these and m_cv wakes the waiting calls. Serve copies what it
 * needs under the lock and sends without it, so a slow connection does not block the test. A
 * changed reply or stream therefore reaches later requests only. DornTalkPort does the same job
 * for a port that just collects bytes.
 */
#include "fake_dorn_camera.h"

#include <chrono>

namespace fakes {

std::string DornOk(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// m_server is the last member, so the lock, maps and logs exist before a connection can reach
// Serve and are destroyed after the server.
FakeDornCamera::FakeDornCamera() : m_server([this](netdev_test::TcpConnection& c) { Serve(c); }) {}

// Serve may be holding a stream open; the drop is what ends its wait.
FakeDornCamera::~FakeDornCamera() { m_server.DropAll(); }

void FakeDornCamera::SetCgi(const std::string& path, const std::string& body) {
  SetReply(path, DornOk(body));
}

void FakeDornCamera::SetReply(const std::string& path, const std::string& wholeReply) {
  std::lock_guard<std::mutex> g(m_lock);
  m_replies[path] = wholeReply;
}

void FakeDornCamera::RequireLogin(const std::string& base64Credentials) {
  std::lock_guard<std::mutex> g(m_lock);
  m_login = base64Credentials;
}

void FakeDornCamera::SetStream(const std::string& prefix, DornStream stream) {
  std::lock_guard<std::mutex> g(m_lock);
  m_streams[prefix] = std::move(stream);
}

std::vector<std::string> FakeDornCamera::Requests() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_requests;
}

std::vector<DornCgiCall> FakeDornCamera::CgiCalls() {
  std::vector<DornCgiCall> calls;
  // Requests takes the lock and returns a copy, so this method must not hold the lock itself. "GET
  // /GetStream.cgi?Video=1 HTTP/1.1" yields the path "GetStream.cgi" and the query "Video=1"; a
  // head without a space is skipped.
  for (const std::string& head : Requests()) {
    const size_t sp = head.find(' ');
    if (sp == std::string::npos) continue;
    const size_t end = head.find(' ', sp + 1);
    std::string target = head.substr(sp + 1, end == std::string::npos ? std::string::npos : end - sp - 1);
    if (!target.empty() && target[0] == '/') target.erase(0, 1);
    DornCgiCall call;
    const size_t q = target.find('?');
    call.path = target.substr(0, q);
    if (q != std::string::npos) {
      call.query = target.substr(q + 1);
      // Tells a bare "?" at the end of the target from no query at all, as both leave query empty.
      call.hasQuery = true;
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<std::string> FakeDornCamera::QueriesOf(const std::string& path) {
  std::vector<std::string> queries;
  for (const DornCgiCall& c : CgiCalls())
    if (c.path == path) queries.push_back(c.query);
  return queries;
}

void FakeDornCamera::ClearRequests() {
  std::lock_guard<std::mutex> g(m_lock);
  m_requests.clear();
}

std::string FakeDornCamera::Received(const std::string& prefix) {
  std::lock_guard<std::mutex> g(m_lock);
  // The prefix must be spelled as in SetStream; an unknown one gives an empty string.
  return m_received[prefix];
}

bool FakeDornCamera::WaitForReceived(const std::string& prefix, size_t bytes, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_lock);
  // Bytes that came before the call count too, and the result is false if the total is still short
  // at the timeout.
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs),
                       [&] { return m_received[prefix].size() >= bytes; });
}

DornTalkPort::DornTalkPort()
    : m_server([this](netdev_test::TcpConnection& c) {
        for (;;) {
          std::string got;
          // A negative result ends the connection's loop; a round that brought no bytes appends
          // nothing and does no harm.
          if (c.ReceiveSome(&got, 100) < 0) return;
          std::lock_guard<std::mutex> g(m_lock);
          m_received += got;
          m_cv.notify_all();
        }
      }) {}

std::string DornTalkPort::Received() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_received;
}

bool DornTalkPort::WaitForReceived(size_t bytes, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_lock);
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_received.size() >= bytes; });
}

size_t FakeDornCamera::CountRequests(const std::string& needle) {
  std::lock_guard<std::mutex> g(m_lock);
  // Counts heads, so one that contains needle twice still counts once.
  size_t n = 0;
  for (const auto& r : m_requests)
    if (r.find(needle) != std::string::npos) ++n;
  return n;
}

bool FakeDornCamera::WaitForRequest(const std::string& needle, size_t count, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> g(m_lock);
  // Counts every logged head since the last ClearRequests, not just new ones. The loop is repeated
  // here because CountRequests would lock m_lock a second time.
  return m_cv.wait_until(g, until, [&] {
    size_t n = 0;
    for (const auto& r : m_requests)
      if (r.find(needle) != std::string::npos) ++n;
    return n >= count;
  });
}

void FakeDornCamera::Serve(netdev_test::TcpConnection& c) {
  std::string head;
  // The library's requests end with an empty line (some with one more line break behind it).
  if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
  std::string target;
  const size_t sp = head.find(' ');
  if (sp != std::string::npos) {
    const size_t end = head.find(' ', sp + 1);
    target = head.substr(sp + 1, end == std::string::npos ? std::string::npos : end - sp - 1);
  }
  if (!target.empty() && target[0] == '/') target.erase(0, 1);
  const std::string path = target.substr(0, target.find('?'));
  std::string reply;
  DornStream stream;
  bool isStream = false;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Logged before the login check and before the answer goes out, so refused requests are listed
    // too and a client that has its reply finds its request in the log.
    m_requests.push_back(head);
    m_cv.notify_all();
    // The line break in the search text makes the credentials match to their end, not just as the
    // start of longer ones.
    if (!m_login.empty() && head.find("Authorization:Basic " + m_login + "\r\n") == std::string::npos) {
      reply = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n";
    } else {
      size_t best = 0;
      for (const auto& [prefix, s] : m_streams) {
        // With prefixes "GetStream.cgi?" and "GetStream.cgi?Video=", the target
        // "GetStream.cgi?Video=1" takes the second, 20 characters against 14. An empty prefix
        // never matches, as best starts at 0.
        if (target.compare(0, prefix.size(), prefix) == 0 && prefix.size() > best) {
          best = prefix.size();
          stream = s;
          isStream = true;
        }
      }
      if (!isStream) {
        auto it = m_replies.find(path);
        reply = it != m_replies.end() ? it->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      }
    }
  }
  if (!isStream) {
    c.Send(reply);
    return;
  }
  if (!c.Send(stream.header + stream.body) || stream.closeAfter) return;
  // A recording stream leaves this block only by returning, so its repeat text is not sent.
  if (stream.recordInput) {
    std::string prefix;
    {
      // The stream copy does not know its own prefix, so it is looked up again; received bytes are
      // filed under the prefix, not under the full target.
      std::lock_guard<std::mutex> g(m_lock);
      for (const auto& [p, s] : m_streams)
        if (target.compare(0, p.size(), p) == 0 && p.size() > prefix.size()) prefix = p;
    }
    for (;;) {
      std::string got;
      if (c.ReceiveSome(&got, 100) < 0) return;
      std::lock_guard<std::mutex> g(m_lock);
      m_received[prefix] += got;
      m_cv.notify_all();
    }
  }
  if (stream.repeat.empty()) {
    c.WaitForDrop();
    return;
  }
  // The wait comes first, so the first repeat follows the body after repeatMs; a failed send ends
  // the connection.
  while (!c.WaitForDrop(stream.repeatMs))
    if (!c.Send(stream.repeat)) return;
}

}  // namespace fakes
