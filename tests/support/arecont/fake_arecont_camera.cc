/*
 * Plays the camera's side of HTTP over TCP: each connection carries one request, which is recorded
 * and then answered either by a single closing reply or by a stream that may run until the client
 * drops. One mutex guards the settings and the request list, shared by the serving callback and
 * the test's calls, and a condition variable wakes a test waiting for a request.
 */
#include "fake_arecont_camera.h"

#include <chrono>

#include "netdev_test/fake_media.h"

namespace fakes {

namespace {

std::string Answer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
         "\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

ArecontCamera::ArecontCamera(ArecontConfig config, int port) : m_config(std::move(config)) {
  m_server = std::make_unique<netdev_test::ScriptedTcpServer>([this](netdev_test::TcpConnection& c) { Serve(c); },
                                                              port);
}

// The serving callback uses the other members, so the server goes while they still exist.
ArecontCamera::~ArecontCamera() { m_server.reset(); }

void ArecontCamera::Serve(netdev_test::TcpConnection& c) {
  std::string request;
  if (!c.ReceiveUntil("\r\n\r\n", &request, 10000)) return;
  const std::string line = request.substr(0, request.find("\r\n"));
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Recorded before any answer goes out, so a client holding its reply already finds its request
    // here.
    m_requests.push_back(request);
  }
  m_cv.notify_all();
  const size_t space = line.find(' '), end = line.rfind(' ');
  // "GET /get?qp HTTP/1.1" has its outer spaces at 3 and 11, giving the 7 characters "/get?qp".
  const std::string target = space == std::string::npos ? "" : line.substr(space + 1, end - space - 1);
  std::unique_lock<std::mutex> lock(m_mutex);
  if (target.rfind("/h264stream?", 0) == 0 || target.rfind("/mjpeg?", 0) == 0) {
    // A copy lets the lock go for the whole stream; held, it would block every other request and
    // the test's calls. Later value changes don't touch an open stream.
    const ArecontConfig cfg = m_config;
    const bool mjpeg = target.rfind("/mjpeg?", 0) == 0;
    const std::string& repeated = mjpeg && !cfg.mjpegRepeated.empty() ? cfg.mjpegRepeated : cfg.repeated;
    int faultsSeen = 0;
    lock.unlock();
    bool open = c.Send(cfg.streamStatus + "\r\n" + cfg.streamType + "\r\n" + cfg.streamBody);
    while (open && !repeated.empty() && !c.WaitForDrop(cfg.repeatGapMs))
      open = c.Send(m_fault.Next(repeated, &faultsSeen));
    if (open && !cfg.closeStream) c.WaitForDrop();
    return;
  }
  std::string reply = Answer(404, "");
  // Tested before the general "/get?" branch, which would look for "model" among the values.
  if (target == "/get?model") {
    reply = Answer(200, "model=" + m_config.modelToken + "\r\n");
  } else if (target == "/getreg?page=3&reg=66") {
    if (m_config.registerAnswers) reply = Answer(200, "Reg[3:66]=" + std::to_string(m_config.registerValue) + "\r\n");
  } else if (target.rfind("/get?", 0) == 0) {
    const std::string name = target.substr(5);
    if (auto it = m_config.values.find(name); it != m_config.values.end())
      reply = Answer(200, name + "=" + it->second + "\r\n");
  } else if (target.rfind("/set?", 0) == 0) {
    const std::string assignment = target.substr(5);
    const size_t eq = assignment.find('=');
    // Only a name already present can be set: "/set?qp=30" stores "30" under "qp", an unknown name
    // gets the 404.
    if (eq != std::string::npos && m_config.values.count(assignment.substr(0, eq))) {
      m_config.values[assignment.substr(0, eq)] = assignment.substr(eq + 1);
      reply = Answer(200, "");
    }
  }
  lock.unlock();
  c.Send(reply);
}

std::vector<std::string> ArecontCamera::Requests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests;
}

std::vector<std::string> ArecontCamera::RequestLines() {
  std::vector<std::string> lines;
  for (const std::string& r : Requests()) lines.push_back(r.substr(0, r.find("\r\n")));
  return lines;
}

std::vector<std::string> ArecontCamera::WaitForRequests(const std::string& prefix, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  std::vector<std::string> found;
  m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    // The predicate runs again on each wake, so the list is rebuilt to avoid duplicates. On
    // timeout the caller gets what was found, possibly fewer than count.
    found.clear();
    for (const std::string& r : m_requests)
      if (r.rfind(prefix, 0) == 0) found.push_back(r);
    return found.size() >= count;
  });
  return found;
}

std::string ArecontCamera::Value(const std::string& name) {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_config.values[name];
}

void ArecontCamera::SetValue(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> g(m_mutex);
  // Unlike "/set?", this also adds a new name.
  m_config.values[name] = value;
}

std::string ArecontCamera::Boundary() { return "\r\n--fbdr\r\n"; }

std::string ArecontCamera::Part(const std::string& type, const std::string& body) {
  return "Content-Type: " + type + "\r\n\r\n" + body + Boundary();
}

std::string ArecontCamera::Jpeg(int width, int height, size_t size) {
  return netdev_test::BaselineJpeg(width, height, size);
}

std::string ArecontCamera::H264Key(int width, int height, size_t size) {
  netdev_test::BitWriter b;
  b.Put(66, 8).Put(0, 8).Put(30, 8).Ue(0).Ue(0).Ue(2).Ue(1).Put(0, 1);
  // The size is coded in 16-pixel macroblocks minus one: 352x288 gives 21 and 17. Both sides must
  // be at least 16, and other sizes round down, as no cropping is written.
  b.Ue(static_cast<uint32_t>(width / 16 - 1)).Ue(static_cast<uint32_t>(height / 16 - 1));
  b.Put(1, 1).Put(1, 1).Put(0, 1).Put(0, 1);
  std::string nal = std::string("\x00\x00\x00\x01\x67", 5) + b.FinishRbsp();
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  nal += std::string("\x00\x00\x00\x01\x65", 5);
  nal.resize(size, '\x5A');
  return nal;
}

}  // namespace fakes
