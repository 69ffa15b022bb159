/*
 * Plays the camera's side of the HTTP exchange for driver tests. Serve gets one connection at a
 * time as its argument, reads one request from it, records it and picks the reply by how the
 * request line starts. Connections meet in shared members: a PLAY posted on one releases the video
 * waiting on another, and the mutex guards the request list and the control reply counter.
 */
#include "fake_apexx_camera.h"

#include <chrono>
#include <thread>

namespace fakes {

namespace {

std::string Page(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Refused") +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Gives 0 when the head lacks the field, so Serve reads no body. The 16 skipped characters are the
// field name, colon and space; stoul stops at the CR.
size_t ContentLength(const std::string& head) {
  const size_t at = head.find("Content-Length: ");
  return at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
}

}  // namespace

// Both header numbers go out low byte first: a 300-byte payload (0x12C) has the length bytes 2C 01
// 00 00 and makes a 324-byte frame.
std::string ApexxFrame(const std::string& payload, uint32_t magic) {
  std::string h;
  for (int i = 0; i < 4; ++i) h += static_cast<char>((magic >> (8 * i)) & 0xFF);
  const uint32_t n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) h += static_cast<char>((n >> (8 * i)) & 0xFF);
  return h + std::string(16, '\x44') + payload;
}

ApexxCamera::ApexxCamera(ApexxConfig config)
    : m_config(std::move(config)), m_server([this](netdev_test::TcpConnection& c) { Serve(c); }) {}

std::vector<ApexxRequest> ApexxCamera::Requests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests;
}

std::vector<ApexxRequest> ApexxCamera::RequestsTo(const std::string& prefix) {
  std::vector<ApexxRequest> out;
  for (auto& r : Requests())
    if (r.head.rfind(prefix, 0) == 0) out.push_back(r);
  return out;
}

void ApexxCamera::Serve(netdev_test::TcpConnection& c) {
  ApexxRequest r;
  // The base's own connections send nothing: they end here.
  if (!c.ReceiveUntil("\r\n\r\n", &r.head)) return;
  if (const size_t n = ContentLength(r.head); n > 0 && !c.Receive(n, &r.body)) return;
  std::string control;
  {
    // The request is recorded before any reply leaves, so a test that has its answer also finds
    // the request in the list.
    std::lock_guard<std::mutex> g(m_mutex);
    m_requests.push_back(r);
    if (r.head.rfind("GET /Stream/Control ", 0) == 0) {
      // With two replies configured, successive GETs take index 0, 1, 1.
      const size_t i = std::min(m_controls++, m_config.controlReplies.size() - 1);
      control = m_config.controlReplies[i];
    }
  }
  const std::string& h = r.head;
  if (h.rfind("GET /main/cs_index.htm ", 0) == 0) {
    c.Send(Page(m_config.indexStatus, m_config.indexPage));
  } else if (h.rfind("GET /HomeIndex.asp ", 0) == 0) {
    c.Send(Page(m_config.homeStatus, m_config.homePage));
  } else if (h.rfind("GET /Stream/Control ", 0) == 0) {
    c.Send(control);
  } else if (h.rfind("POST /Stream/Control ", 0) == 0) {
    // Nothing clears this flag, so after one PLAY later video connections to the same fake no
    // longer wait.
    if (r.body.rfind("PLAY ", 0) == 0) m_played = true;
    c.Send("HTTP/1.0 " + std::to_string(m_config.playStatus) + " OK\r\nCSeq: 1\r\n\r\n");
    c.WaitForDrop(1000);
  } else if (h.rfind("GET /Stream/Video?", 0) == 0) {
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
    if (m_config.playing) {
      if (!c.Send(head + m_config.opening)) return;
    } else {
      if (!c.Send(head)) return;
      while (!m_played && !c.Dropped()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!c.Send(m_config.opening)) return;
    }
    if (m_config.repeated.empty()) {
      c.WaitForDrop();
      return;
    }
    int faults = 0;
    while (!c.Dropped() && c.Send(m_fault.Next(m_config.repeated, &faults)))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } else if (h.rfind("GET /Stream/Audio?", 0) == 0) {
    if (!c.Send("HTTP/1.0 200 OK\r\nContent-Type: audio/basic\r\n\r\n")) return;
    const std::string block(4096, '\x7f');
    size_t sent = 0;
    // Only whole blocks are sent: audioBytes of 10000 takes three, 12288 bytes.
    while (sent < m_config.audioBytes && c.Send(block)) {
      sent += block.size();
      m_audioTaken = sent;
    }
    c.WaitForDrop();
  } else {
    c.Send(Page(404, ""));
  }
}

}  // namespace fakes
