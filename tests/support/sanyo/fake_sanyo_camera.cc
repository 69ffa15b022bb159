/*
 * Plays the camera from a table of handlers keyed by path. For each connection Serve reads one
 * request, logs it with its arrival time and sends what the path's handler returns. Tests change
 * the table and read the log under the same mutex, so they may do so while connections are being
 * served.
 */
#include "fake_sanyo_camera.h"

namespace fakes {

std::string SanyoReply(const std::string& body, const std::string& headers, int status) {
  const char* reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : "Error";
  // Each line in headers must bring its own line end; the one added here is the empty line before
  // the body.
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers + "\r\n" + body;
}

std::string SanyoPictureAnswer(const std::string& picture, int status) {
  return SanyoReply("--MJPEG\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(picture.size()) +
                        "\r\n\r\n" + picture,
                    "Content-Type: multipart/x-mixed-replace; boundary=MJPEG\r\n", status);
}

SanyoCamera::SanyoCamera() : m_server([this](netdev_test::TcpConnection& c) { Serve(c); }) {
  Set("/cgi-bin/lang.cgi", SanyoReply("<html>lang</html>", std::string("Set-Cookie: ") + kSanyoCookie + "; path=/\r\n"));
}

void SanyoCamera::On(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> g(m_lock);
  m_handlers[path] = std::move(handler);
}

void SanyoCamera::Set(const std::string& path, const std::string& reply) {
  On(path, [reply](const std::string&) { return reply; });
}

std::vector<std::string> SanyoCamera::Requests() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_requests;
}

std::vector<std::string> SanyoCamera::RequestsContaining(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& r : Requests())
    if (r.substr(0, r.find("\r\n")).find(text) != std::string::npos) out.push_back(r);
  return out;
}

std::vector<std::chrono::steady_clock::time_point> SanyoCamera::ArrivalsContaining(const std::string& text) {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<std::chrono::steady_clock::time_point> out;
  // m_requests and m_arrivals grow together under the lock, so one index serves both.
  for (size_t i = 0; i < m_requests.size(); ++i)
    if (m_requests[i].substr(0, m_requests[i].find("\r\n")).find(text) != std::string::npos) out.push_back(m_arrivals[i]);
  return out;
}

void SanyoCamera::Serve(netdev_test::TcpConnection& c) {
  std::string request;
  if (!c.ReceiveUntil("\r\n\r\n", &request)) return;
  const size_t start = request.find('/');
  // The path stops at a space or a query: "GET /a.cgi?x=1 HTTP/1.1" looks up "/a.cgi".
  const size_t end = request.find_first_of(" ?", start);
  const std::string path = start == std::string::npos ? "" : request.substr(start, end - start);
  Handler handler;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_requests.push_back(request);
    m_arrivals.push_back(std::chrono::steady_clock::now());
    auto it = m_handlers.find(path);
    if (it != m_handlers.end()) handler = it->second;
  }
  // The handler runs as a copy outside the lock, so it may call On or Requests itself. An unknown
  // path gets 404, while an empty reply sends nothing.
  const std::string reply = handler ? handler(request) : SanyoReply("", "", 404);
  if (!reply.empty()) c.Send(reply);
}

}  // namespace fakes
