/*
 * Plays the camera's side of a protocol whose packets open with "KLEP" and records what arrives.
 * Serve takes the first packet of a connection as a login, whose code either hands the connection
 * to a hook or, for 0xE0010003, leads into a loop of requests and answers. The free functions
 * build packets from little-endian fields at fixed offsets. The recorded lists and the login
 * counter are guarded by m_lock, while the hooks and reply settings are read without it, so set
 * them before a client connects.
 */
#include "netdev_test/klep_recorder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace netdev_test {

// Low byte first: 0x1234 is stored as 34 12, and higher bits are ignored. A string too short for
// the field grows with zeros.
void PutLe16(std::string& p, size_t offset, uint32_t v) {
  if (p.size() < offset + 2) p.resize(offset + 2, '\0');
  p[offset] = static_cast<char>(v & 0xFF);
  p[offset + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void PutLe32(std::string& p, size_t offset, uint32_t v) {
  PutLe16(p, offset, v & 0xFFFF);
  PutLe16(p, offset + 2, v >> 16);
}

// A field past the end reads as 0. The casts through uint8_t keep bytes from 0x80 up from being
// sign-extended into the high bits.
uint32_t GetLe16(std::string_view p, size_t offset) {
  if (p.size() < offset + 2) return 0;
  return static_cast<uint8_t>(p[offset]) | (static_cast<uint32_t>(static_cast<uint8_t>(p[offset + 1])) << 8);
}

uint32_t GetLe32(std::string_view p, size_t offset) { return GetLe16(p, offset) | (GetLe16(p, offset + 2) << 16); }

// The five header fields fill 20 bytes, so a smaller size still gives 20, as PutLe32 grows the
// string.
std::string KlepPacket(uint32_t command, uint32_t param, uint32_t length, uint32_t status, size_t size) {
  std::string p(size, '\0');
  p.replace(0, 4, "KLEP");
  PutLe32(p, 4, command);
  PutLe32(p, 8, param);
  PutLe32(p, 12, length);
  PutLe32(p, 16, status);
  return p;
}

// The payload starts at offset 52 and takes at most 1024 bytes. The length at offset 30 comes from
// data.size() before that cut.
std::string VideoSlice(uint32_t frame, uint32_t total, uint16_t slice, std::string_view data, uint32_t frameType,
                       uint32_t seconds, uint32_t microseconds) {
  std::string p = KlepPacket(0xE001000B, 0, 0, 0, kKlepVideoPacketSize);
  PutLe32(p, 20, frame);
  PutLe32(p, 24, total);
  PutLe16(p, 28, slice);
  PutLe16(p, 30, static_cast<uint32_t>(data.size()));
  PutLe32(p, 40, frameType);
  PutLe32(p, 44, seconds);
  PutLe32(p, 48, microseconds);
  p.replace(52, std::min<size_t>(data.size(), 1024), data.substr(0, 1024));
  p.resize(kKlepVideoPacketSize);
  return p;
}

// Cuts a frame into slices numbered from 0, each stating the size of the whole frame: 2500 bytes
// give payloads of 1024, 1024 and 452. An empty frame still gives one slice, with no payload.
std::vector<std::string> VideoFrameSlices(uint32_t frame, std::string_view data, uint32_t frameType, uint32_t seconds,
                                          uint32_t microseconds) {
  std::vector<std::string> out;
  uint16_t slice = 0;
  for (size_t at = 0; at < data.size() || (data.empty() && out.empty()); at += 1024, ++slice) {
    out.push_back(VideoSlice(frame, static_cast<uint32_t>(data.size()), slice, data.substr(at, 1024), frameType,
                             seconds, microseconds));
    if (data.empty()) break;
  }
  return out;
}

// The declared length is separate from the data, so the two may differ; at most 800 bytes of data
// are copied.
std::string AudioBlock(uint32_t sequence, std::string_view data, uint32_t declared) {
  std::string p = KlepPacket(0xE001000C, 0, 0, 0, kKlepAudioPacketSize);
  PutLe32(p, 20, sequence);
  PutLe32(p, 24, declared);
  p.replace(52, std::min<size_t>(data.size(), 800), data.substr(0, 800));
  p.resize(kKlepAudioPacketSize);
  return p;
}

std::string AudioBlockAt(uint32_t sequence, std::string_view data, uint32_t seconds, uint32_t microseconds) {
  std::string p = AudioBlock(sequence, data, static_cast<uint32_t>(data.size()));
  PutLe32(p, 44, seconds);
  PutLe32(p, 48, microseconds);
  return p;
}

KlepRecorder::KlepRecorder()
    : m_server(std::make_unique<ScriptedTcpServer>([this](TcpConnection& c) { Serve(c); })),
      m_serverView(m_server.get()) {}

// The server goes first because its destructor joins the script threads, which still use the other
// members. During the reset m_server already reads null, while m_serverView still points at the
// server.
KlepRecorder::~KlepRecorder() { m_server.reset(); }

std::vector<KlepLogin> KlepRecorder::Logins() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_logins;
}

int KlepRecorder::LoginCount(uint32_t code) {
  std::lock_guard<std::mutex> g(m_lock);
  int n = 0;
  for (const KlepLogin& l : m_logins) n += l.code == code;
  return n;
}

std::vector<std::string> KlepRecorder::Requests() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_requests;
}

// Polls every 5 ms, as Serve signals nothing when it records a request.
bool KlepRecorder::WaitForRequests(size_t count, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      if (m_requests.size() >= count) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

namespace {

// A split answer goes out as 10 bytes and, 100 ms later, the rest, so the client has to assemble a
// packet from separate reads.
void SendAnswer(TcpConnection& c, const std::string& bytes, bool split) {
  if (!split || bytes.size() < 2) {
    c.Send(bytes);
    return;
  }
  c.Send(std::string_view(bytes).substr(0, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  c.Send(std::string_view(bytes).substr(10));
}

}  // namespace

void KlepRecorder::Serve(TcpConnection& c) {
  std::string raw;
  if (!c.Receive(kKlepPacketSize, &raw, 10000)) return;
  // The two text fields are 16 bytes wide and may lack a terminator when full, hence strnlen.
  KlepLogin login{c.Index(), GetLe32(raw, 4), GetLe32(raw, 8), GetLe32(raw, 12),
                  std::string(raw.c_str() + 20, strnlen(raw.c_str() + 20, 16)),
                  std::string(raw.c_str() + 36, strnlen(raw.c_str() + 36, 16)), GetLe32(raw, 52), GetLe32(raw, 56),
                  raw};
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_logins.push_back(login);
  }
  switch (login.code) {
    case 0xE0010001:
      // The connection lasts as long as the hook runs, since the server closes it once Serve
      // returns.
      if (onVideo) onVideo(c, login); else c.WaitForDrop();
      return;
    case 0xE0010002:
      if (onAudio) onAudio(c, login); else c.WaitForDrop();
      return;
    case 0xE0010004:
      if (onAlarm) onAlarm(c, login); else c.WaitForDrop();
      return;
    case 0xE0010003:
      break;
    default:
      if (onTransfer) onTransfer(c, login); else c.WaitForDrop();
      return;
  }
  if (loginPolicy == LoginPolicy::Silent) {
    c.WaitForDrop();
    return;
  }
  // The status field is 1 for a refusal and 0 for an accepted login.
  SendAnswer(c, KlepPacket(0x00010002, loginParam, 0, loginPolicy == LoginPolicy::Refuse ? 1 : 0), splitLoginReply);
  if (loginPolicy == LoginPolicy::Refuse) {
    c.WaitForPeerClose(10000);
    return;
  }
  int ordinal;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Numbers the accepted command logins from 0 across connections. With closeAfterLoginFrom at 2
    // the first two work on, and the third and later ones close right after the login reply; a
    // negative value turns this off.
    ordinal = m_commandLogins++;
  }
  if (closeAfterLoginFrom >= 0 && ordinal >= closeAfterLoginFrom) return;
  for (;;) {
    std::string request;
    if (!c.Receive(kKlepPacketSize, &request, kWaitForever)) return;
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_requests.push_back(request);
    }
    // A takeOver that returns true has dealt with the connection, which then ends; false leaves
    // the request to the responder.
    if (takeOver && takeOver(c, request)) return;
    // The default answer is an empty packet whose command is the request's plus one. An Answer
    // without bytes sends nothing and, unless closeAfter is set, keeps the connection open.
    Answer a = responder ? responder(request) : Answer{KlepPacket(GetLe32(request, 4) + 1)};
    if (!a.bytes.empty()) SendAnswer(c, a.bytes, a.split);
    if (a.closeAfter) return;
  }
}

}  // namespace netdev_test
