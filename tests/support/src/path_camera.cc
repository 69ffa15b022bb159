/*
 * Answers HTTP requests with raw text chosen by path, sent just as the test wrote it. Each
 * connection carries one request: Serve reads to the blank line, records the request with its
 * arrival time, copies the handler under m_lock and runs it unlocked. On, Set and SetPush all
 * register through OnStream, where a later handler for a path replaces the earlier.
 */
#include "netdev_test/path_camera.h"

#include <thread>

namespace netdev_test {

// Each line in headers must end with its own CRLF, as only the blank line is added here. No length
// is added either; without one in headers, the body ends when the connection closes.
std::string RawReply(const std::string& body, const std::string& headers, int status) {
  const char* reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : "Error";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers + "\r\n" + body;
}

PathCamera::PathCamera() : m_server([this](TcpConnection& c) { Serve(c); }) {}

void PathCamera::On(const std::string& path, Handler handler) {
  OnStream(path, [handler = std::move(handler)](const std::string& request, TcpConnection& c) {
    const std::string reply = handler(request);
    // An empty reply sends nothing, and the client just sees the connection close.
    if (!reply.empty()) c.Send(reply);
  });
}

void PathCamera::Set(const std::string& path, const std::string& reply) {
  On(path, [reply](const std::string&) { return reply; });
}

void PathCamera::OnStream(const std::string& path, StreamHandler handler) {
  std::lock_guard<std::mutex> g(m_lock);
  m_handlers[path] = std::move(handler);
}

void PathCamera::SetPush(const std::string& path, std::string head, std::vector<std::string> parts,
                         bool repeat) {
  OnStream(path, [this, head = std::move(head), parts = std::move(parts), repeat](const std::string&,
                                                                                  TcpConnection& c) {
    if (!c.Send(head)) return;
    // The count lives in the call, so each connection keeps its own.
    int faultsSeen = 0;
    do {
      for (const std::string& p : parts)
        if (!c.Send(m_pushFault.Next(p, &faultsSeen))) return;
      if (repeat) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (repeat && !c.Dropped());
  });
}

std::vector<std::string> PathCamera::Requests() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_requests;
}

// Searches only the request line, so text in a header or body does not match.
std::vector<std::string> PathCamera::RequestsContaining(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& r : Requests())
    if (r.substr(0, r.find("\r\n")).find(text) != std::string::npos) out.push_back(r);
  return out;
}

std::vector<std::chrono::steady_clock::time_point> PathCamera::ArrivalsContaining(const std::string& text) {
  // Reads m_requests directly, as calling Requests() under this lock would deadlock. Serve appends
  // to both lists under one lock, so index i names the same request in each.
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<std::chrono::steady_clock::time_point> out;
  for (size_t i = 0; i < m_requests.size(); ++i)
    if (m_requests[i].substr(0, m_requests[i].find("\r\n")).find(text) != std::string::npos)
      out.push_back(m_arrivals[i]);
  return out;
}

void PathCamera::Serve(TcpConnection& c) {
  std::string request;
  if (!c.ReceiveUntil("\r\n\r\n", &request)) return;
  // For "GET /a?x=1 HTTP/1.1" start is 4 and end is 6, which gives "/a".
  const size_t start = request.find('/');
  const size_t end = request.find_first_of(" ?", start);
  const std::string path = start == std::string::npos ? "" : request.substr(start, end - start);
  StreamHandler handler;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_requests.push_back(request);
    m_arrivals.push_back(std::chrono::steady_clock::now());
    auto it = m_handlers.find(path);
    // Copied, so the handler can be replaced while this one runs.
    if (it != m_handlers.end()) handler = it->second;
  }
  if (handler)
    handler(request, c);
  else
    c.Send(RawReply("", "", 404));
}

}  // namespace netdev_test
