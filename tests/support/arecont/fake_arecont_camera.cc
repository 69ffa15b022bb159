#include "fake_arecont_camera.h"

#include <chrono>

namespace fakes {

namespace {

// MSB-first bit writer for the parameter set, with exp-Golomb codes.
class Bits {
 public:
  Bits& Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) Bit((value >> i) & 1);
    return *this;
  }
  Bits& Ue(uint32_t value) {
    const uint32_t v = value + 1;
    int length = 0;
    while ((v >> length) > 1) ++length;
    Put(0, length);
    return Put(v, length + 1);
  }
  std::string Finish() {
    Bit(1);
    while (m_count % 8) Bit(0);
    return m_bytes;
  }

 private:
  void Bit(int b) {
    if (m_count % 8 == 0) m_bytes.push_back('\0');
    if (b) m_bytes.back() = static_cast<char>(m_bytes.back() | (0x80 >> (m_count % 8)));
    ++m_count;
  }
  std::string m_bytes;
  int m_count = 0;
};

std::string Answer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
         "\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

ArecontCamera::ArecontCamera(ArecontConfig config, int port) : m_config(std::move(config)) {
  m_server = std::make_unique<netdev_test::ScriptedTcpServer>([this](netdev_test::TcpConnection& c) { Serve(c); },
                                                              port);
}

ArecontCamera::~ArecontCamera() { m_server.reset(); }

void ArecontCamera::Serve(netdev_test::TcpConnection& c) {
  std::string request;
  if (!c.ReceiveUntil("\r\n\r\n", &request, 10000)) return;
  const std::string line = request.substr(0, request.find("\r\n"));
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_requests.push_back(request);
  }
  m_cv.notify_all();
  const size_t space = line.find(' '), end = line.rfind(' ');
  const std::string target = space == std::string::npos ? "" : line.substr(space + 1, end - space - 1);
  std::unique_lock<std::mutex> lock(m_mutex);
  if (target.rfind("/h264stream?", 0) == 0 || target.rfind("/mjpeg?", 0) == 0) {
    const ArecontConfig cfg = m_config;
    lock.unlock();
    bool open = c.Send(cfg.streamStatus + "\r\n" + cfg.streamType + "\r\n" + cfg.streamBody);
    while (open && !cfg.repeated.empty() && !c.WaitForDrop(cfg.repeatGapMs)) open = c.Send(cfg.repeated);
    if (open && !cfg.closeStream) c.WaitForDrop();
    return;
  }
  std::string reply = Answer(404, "");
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
  m_config.values[name] = value;
}

std::string ArecontCamera::Boundary() { return "\r\n--fbdr\r\n"; }

std::string ArecontCamera::Part(const std::string& type, const std::string& body) {
  return "Content-Type: " + type + "\r\n\r\n" + body + Boundary();
}

std::string ArecontCamera::Jpeg(int width, int height, size_t size) {
  std::string j = "\xFF\xD8\xFF\xC0";
  j += std::string("\x00\x11\x08", 3);
  j += static_cast<char>(height >> 8);
  j += static_cast<char>(height & 0xFF);
  j += static_cast<char>(width >> 8);
  j += static_cast<char>(width & 0xFF);
  j += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  j.resize(size, '\x5A');
  return j;
}

std::string ArecontCamera::H264Key(int width, int height, size_t size) {
  Bits b;
  b.Put(66, 8).Put(0, 8).Put(30, 8).Ue(0).Ue(0).Ue(2).Ue(1).Put(0, 1);
  b.Ue(static_cast<uint32_t>(width / 16 - 1)).Ue(static_cast<uint32_t>(height / 16 - 1));
  b.Put(1, 1).Put(1, 1).Put(0, 1).Put(0, 1);
  std::string nal = std::string("\x00\x00\x00\x01\x67", 5) + b.Finish();
  nal += std::string("\x00\x00\x00\x01\x65", 5);
  nal.resize(size, '\x5A');
  return nal;
}

}  // namespace fakes
