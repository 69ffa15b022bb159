/*
 * Plays both sides of the camera for a test: Answer handles the HTTP requests and Serve runs a
 * video connection. The port replies lead a client from the first to the second, since they name
 * the stream server's own port unless the configuration gives another. Both read m_config, which
 * is fixed at construction, so only m_logins needs m_mutex.
 */
#include "fake_acti_camera.h"

#include <chrono>
#include <thread>

namespace fakes {

namespace {

void PutLe32(std::string& s, uint32_t v) {
  // Low byte first: 300 (0x12C) is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string ActiHeader(int type, int32_t length, bool startCode) {
  // The explicit length of 4 is needed because the literal starts with a zero byte, which would
  // otherwise end the string at once.
  std::string h = startCode ? std::string("\x00\x00\x01\xB2", 4) : std::string("\x01\x02\x03\x04", 4);
  h.push_back(static_cast<char>(type));
  h.append(3, '\0');
  PutLe32(h, static_cast<uint32_t>(length));
  return h;
}

std::string ActiFrame(int type, const std::string& payload, int resolutionCode, int fps) {
  const bool video = type == 1 || type == 4 || type == 5;
  // The length counts the video information but not the header: a 10-byte payload gives 42 for
  // type 1 and 10 for a type without it.
  std::string f = ActiHeader(type, static_cast<int32_t>(payload.size() + (video ? 32 : 0)));
  if (video) {
    std::string info(32, '\x5a');
    info[12] = static_cast<char>(resolutionCode);
    info[15] = static_cast<char>(fps);
    f += info;
  }
  return f + payload;
}

// The handlers capture this and use the members declared before the servers, so the declaration
// order keeps those alive while a server runs.
ActiCamera::ActiCamera(ActiConfig config)
    : m_config(std::move(config)), m_stream([this](netdev_test::TcpConnection& c) { Serve(c); }) {
  m_http.CloseAfterEachReply();
  m_http.OnAny([this](const netdev_test::HttpRequestRecord& r) { return Answer(r); });
}

std::vector<std::string> ActiCamera::Logins() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_logins;
}

netdev_test::HttpReply ActiCamera::Answer(const netdev_test::HttpRequestRecord& r) {
  netdev_test::HttpReply reply;
  reply.status = m_config.status;
  const std::string& q = r.query;
  if (r.path == "/cgi-bin/system" && EndsWith(q, "&SYSTEM_INFO")) {
    reply.body = m_config.systemInfo;
  } else if (r.path == "/cgi-bin/system" && q.find("&PORT_VIDEO") != std::string::npos) {
    reply.body = "PORT_VIDEO='" + std::to_string(m_config.portVideo ? m_config.portVideo : m_stream.Port()) + "'\r\n";
  } else if (r.path == "/cgi-bin/system" && EndsWith(q, "&PORT")) {
    reply.body = "PORT_HTTP='80'\r\nPORT_VIDEO='" +
                 std::to_string(m_config.portVideo ? m_config.portVideo : m_stream.Port()) + "'\r\n" +
                 m_config.portsExtra;
  } else if (r.path == "/cgi-bin/mpeg4" && EndsWith(q, "&VIDEO_STATUS")) {
    reply.body = m_config.videoStatus;
  } else if (r.path == "/cgi-bin/mpeg4" && EndsWith(q, "&VIDEO_HUE")) {
    reply.body = m_config.imageValues.empty() ? m_config.videoStatus : m_config.imageValues;
  } else if (r.path == "/cgi-bin/mpeg4") {
    // Any other query on this path is acknowledged without changing the values later replies
    // report.
    reply.body = "OK\r\n";
  } else {
    // Replaces the configured status for an unmatched path or item.
    reply.status = 404;
  }
  return reply;
}

void ActiCamera::Serve(netdev_test::TcpConnection& c) {
  std::string login;
  if (!c.Receive(128, &login)) return;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Stored before the reply goes out, so a client that has its reply can already find its record
    // in Logins.
    m_logins.push_back(login);
  }
  std::string reply(128, '\0');
  reply[0] = static_cast<char>(m_config.loginReply);
  // A nonzero first byte means no frames are sent.
  if (!c.Send(reply) || m_config.loginReply != 0) {
    c.WaitForDrop(2000);
    return;
  }
  if (!c.Send(m_config.opening) || m_config.closeAfterOpening) return;
  if (m_config.repeated.empty()) {
    c.WaitForDrop();
    return;
  }
  while (!c.Dropped() && c.Send(m_config.repeated)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace fakes
