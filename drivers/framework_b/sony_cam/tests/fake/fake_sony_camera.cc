/*
 * Answers the inquiry page and an endless record stream for the driver's tests. The setters
 * replace the page and the record contents under m_lock, and the stream loop reads them again for
 * each round, so a change reaches a running stream with its next records. Requests are logged and
 * counted before they are answered, which lets a test wait on the count.
 */
#include "fake_sony_camera.h"

#include <chrono>
#include <thread>

#include "sncsdk/sncsdk.h"

namespace fakes {

FakeSonyCamera::FakeSonyCamera() : m_server([this](netdev_test::TcpConnection& c) { Serve(c); }) {}

void FakeSonyCamera::SetInquiry(std::string body) {
  std::lock_guard<std::mutex> g(m_lock);
  m_inquiry = std::move(body);
}

void FakeSonyCamera::SetVideo(uint8_t kind, uint16_t width, uint16_t height, uint16_t rate, std::string payload) {
  std::lock_guard<std::mutex> g(m_lock);
  m_kind = kind;
  m_width = width;
  m_height = height;
  m_rate = rate;
  m_video = std::move(payload);
}

void FakeSonyCamera::SetAudio(std::string payload) {
  std::lock_guard<std::mutex> g(m_lock);
  m_audio = std::move(payload);
}

std::vector<std::string> FakeSonyCamera::Requests() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_requests;
}

int FakeSonyCamera::StreamRequests() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_streams;
}

// Builds a 20-byte head and the payload: the tag, four single bytes, four 16-bit numbers and the
// 32-bit payload length, low byte first. A width of 640 (0x0280) goes out as 80 02. The length
// must stay last in the head, since the lifetime row cuts it off to put its own there.
std::string FakeSonyCamera::Record(uint8_t type, uint8_t kind, uint8_t key, uint16_t width, uint16_t height,
                                   uint16_t rate, const std::string& payload) {
  std::string r = "SNCF";
  r += static_cast<char>(type);
  r += static_cast<char>(kind);
  r += static_cast<char>(key);
  r += '\0';
  for (uint16_t v : {width, height, rate, uint16_t{0}}) {
    r += static_cast<char>(v & 0xff);
    r += static_cast<char>(v >> 8);
  }
  const uint32_t n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) r += static_cast<char>((n >> (8 * i)) & 0xff);
  return r + payload;
}

void FakeSonyCamera::Serve(netdev_test::TcpConnection& c) {
  std::string request;
  if (!c.ReceiveUntil("\r\n\r\n", &request)) return;
  const std::string line = request.substr(0, request.find("\r\n"));
  // Without a space find gives npos, and npos + 1 wraps to 0, so the whole line is taken as the
  // target.
  const size_t start = line.find(' ') + 1;
  const std::string target = line.substr(start, line.find(' ', start) - start);
  const std::string path = target.substr(0, target.find('?'));
  std::string inquiry;
  {
    // The page is copied under the lock and sent after it is released, so a slow reader cannot
    // hold up the setters.
    std::lock_guard<std::mutex> g(m_lock);
    m_requests.push_back(line);
    if (path == kSncStreamPath) ++m_streams;
    inquiry = m_inquiry;
  }
  if (path == "/command/inquiry.cgi") {
    if (inquiry.empty())
      c.Send("HTTP/1.0 404 Not Found\r\n\r\n");
    else
      c.Send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + inquiry);
    return;
  }
  if (path != kSncStreamPath) {
    c.Send("HTTP/1.0 404 Not Found\r\n\r\n");
    return;
  }
  if (!c.Send("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")) return;
  int faultsSeen = 0;
  // Even rounds carry a key frame, so each new connection starts with one.
  for (int i = 0; !c.Dropped(); ++i) {
    std::string bytes;
    {
      std::lock_guard<std::mutex> g(m_lock);
      bytes = Record(1, m_kind, i % 2 == 0, m_width, m_height, m_rate, m_video);
      if (!m_audio.empty()) bytes += Record(2, 0, 0, 0, 0, 0, m_audio);
    }
    // Sent outside the lock for the same reason; faultsSeen belongs to this connection alone. A
    // failed send ends the stream.
    if (!c.Send(m_fault.Next(bytes, &faultsSeen))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace fakes
