// The fake Etrovision video server.
#include "etrovision_camera.h"

#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "encp_device_fake.h"

namespace netdev_test {
namespace {

// Plays a scripted camera for tests: each connection is sorted by its first four bytes into an
// HTTP exchange or an encp stream. The setters store replies, notification blocks and stream data
// under m_mutex. Connection handlers copy what they need under that lock and send after releasing
// it, so a slow client doesn't block a setter, and a script changed later doesn't alter
// notification blocks or stream data already copied. HTTP requests are recorded before they are
// answered, so a test that has its reply finds the request in Requests().
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
  return v;
}

// The Content-Length of a request head, 0 without one.
size_t ContentLength(const std::string& head) {
  size_t at = 0;
  // The search starts at the end of the request line, so only header lines are compared. The blank
  // line closing the head matches nothing and ends the loop with 0.
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (strncasecmp(head.c_str() + at, "Content-Length:", 15) == 0)
      return std::strtoul(head.c_str() + at + 15, nullptr, 10);
  }
  return 0;
}

}  // namespace

EtrovisionCamera::EtrovisionCamera() {
  m_server = std::make_unique<ScriptedTcpServer>([this](TcpConnection& c) { Serve(c); });
}

EtrovisionCamera::~EtrovisionCamera() { m_server.reset(); }

void EtrovisionCamera::SetReply(const std::string& methodAndPath, const std::string& reply) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_replies[methodAndPath] = reply;
}

void EtrovisionCamera::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_responder = std::move(responder);
}

void EtrovisionCamera::SetPage(const std::string& methodAndPath, const std::string& body) {
  // Without a Content-Length, an HTTP/1.0 client takes the body to end where the connection
  // closes.
  SetReply(methodAndPath, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body);
}

void EtrovisionCamera::ServeGuestPageWithOwnPort() {
  SetPage("GET /html/guest_view.asp",
          "<script>NVSControl.PutAddress( location.hostname, " + std::to_string(Port()) + ");</script>");
}

void EtrovisionCamera::SetNotifyBlocks(std::vector<std::string> blocks) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_notify = std::move(blocks);
}

void EtrovisionCamera::SetStream(std::string lsucPayload, std::vector<EncpStreamChunk> chunks,
                                 std::string repeated) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_lsuc = std::move(lsucPayload);
  m_chunks = std::move(chunks);
  m_repeated = std::move(repeated);
}

std::vector<EtrovisionRequest> EtrovisionCamera::Requests() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_requests;
}

std::vector<std::string> EtrovisionCamera::Lines() {
  std::vector<std::string> lines;
  for (const EtrovisionRequest& r : Requests()) lines.push_back(r.line);
  return lines;
}

void EtrovisionCamera::Serve(TcpConnection& c) {
  std::string first;
  if (!c.Receive(4, &first, 10000)) return;
  if (first == "GET " || first == "POST") {
    std::string rest;
    if (!c.ReceiveUntil("\r\n\r\n", &rest, 10000)) return;
    ServeHttp(c, first + rest);
  } else {
    ServeStream(c, first);
  }
}

void EtrovisionCamera::ServeHttp(TcpConnection& c, std::string head) {
  EtrovisionRequest r;
  r.line = head.substr(0, head.find("\r\n"));
  const size_t length = ContentLength(head);
  // A body of 65536 bytes or more is left unread, yet the request is still recorded and answered.
  if (length > 0 && length < 65536) c.Receive(length, &r.body, 10000);
  r.head = std::move(head);
  const size_t sp = r.line.find(' ');
  const std::string method = r.line.substr(0, sp);
  const size_t end = r.line.find(' ', sp + 1);
  // For "GET /a HTTP/1.0", sp is 3 and end is 6, which leaves the two characters "/a".
  const std::string target =
      r.line.substr(sp + 1, end == std::string::npos ? std::string::npos : end - sp - 1);
  std::string reply;
  std::vector<std::string> notify;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_requests.push_back(r);
    // Runs with m_mutex held, so a responder that calls a setter, Requests() or Lines() on this
    // camera would deadlock.
    if (m_responder) reply = m_responder(r);
  }
  {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = m_replies.find(method + " " + target);
    // A key with the query wins; otherwise "GET /x?id=2" falls back to "GET /x".
    if (it == m_replies.end()) it = m_replies.find(method + " " + target.substr(0, target.find('?')));
    if (reply.empty())
      reply = it != m_replies.end() ? it->second : "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    notify = m_notify;
  }
  // This path ignores the reply chosen above, and the target must match exactly, without a query.
  if (target == "/config/notify_stream.cgi") {
    ++m_notifyStreams;
    if (!c.Send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n")) return;
    for (const std::string& block : notify) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (!c.Send(block)) return;
    }
    c.WaitForPeerClose(60000);
    return;
  }
  c.Send(reply);
}

void EtrovisionCamera::ServeStream(TcpConnection& c, std::string header) {
  std::string more, rest;
  if (!c.Receive(16, &more, 10000)) return;
  header += more;
  // The two size fields together cover the 20 header bytes already read: 20 and 65 leave 65 to
  // read. A sum below 20 wraps to a huge 64-bit value, which the limit below rejects.
  const uint64_t length = uint64_t(Le32(header, 4)) + Le32(header, 8) - 20;
  if (length > 4096 || !c.Receive(size_t(length), &rest, 10000)) return;
  // A configuration client's login (mode byte 8) is refused: this camera serves the stream only.
  if (!rest.empty() && rest[0] == 8) {
    c.Send(EncpFakeMessage("LFAI", "AUTH"));
    return;
  }
  // Counted before the answer is chosen, so a login refused through an "LFAI" script counts too,
  // unlike a mode 8 login.
  ++m_streamLogins;
  std::string lsuc, repeated;
  std::vector<EncpStreamChunk> chunks;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    lsuc = m_lsuc;
    chunks = m_chunks;
    repeated = m_repeated;
  }
  // A scripted payload of "LFAIAUTH" becomes an LFAI message carrying "AUTH", and no chunks
  // follow.
  if (lsuc.compare(0, 4, "LFAI") == 0) {
    c.Send(EncpFakeMessage("LFAI", lsuc.substr(4)));
    c.WaitForPeerClose(10000);
    return;
  }
  if (!c.Send(EncpFakeMessage("LSUC", lsuc))) return;
  for (const EncpStreamChunk& chunk : chunks) {
    if (chunk.pauseMsBefore) std::this_thread::sleep_for(std::chrono::milliseconds(chunk.pauseMsBefore));
    if (!c.Send(chunk.bytes)) return;
  }
  if (repeated.empty()) {
    // Waits in 100 ms slices so that a drop by the test is noticed as well as a close by the
    // client.
    while (!c.Dropped() && !c.WaitForPeerClose(100)) {
    }
    return;
  }
  // The counter belongs to this connection, while m_fault is shared by all streams.
  int faults = 0;
  while (!c.Dropped() && c.Send(m_fault.Next(repeated, &faults)))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace netdev_test
