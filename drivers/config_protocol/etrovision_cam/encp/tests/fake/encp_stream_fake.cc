// The fake encp stream sender.
#include "encp_stream_fake.h"

#include <chrono>
#include <thread>

#include "encp_device_fake.h"

namespace netdev_test {

namespace {

// Writes the low bytes of v, lowest first: 640 in two bytes is 0x80 0x02.
void PutLe(std::string* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(char(uint8_t(v >> (8 * i))));
}

// A header with the given magic and lengths, version 0xE0000004, and the four-letter command.
std::string Header(const char* magic, uint32_t headerLength, uint32_t payloadLength, const std::string& command) {
  // Copies exactly four characters, so magic must have at least that many.
  std::string out(magic, 4);
  PutLe(&out, headerLength, 4);
  PutLe(&out, payloadLength, 4);
  PutLe(&out, 0xE0000004u, 4);
  out += (command + std::string(4, '\0')).substr(0, 4);
  return out;
}

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
  return v;
}

}  // namespace

// The header length 48 covers the 20 common bytes and 28 of frame fields: three words to offset
// 32, four single bytes to 36, a zero pair, width at 38, height at 40, two zeros, the status at 44
// and three zeros. Adding or removing a field means changing the 48; the payload length counts
// data alone.
std::string EncpVideoMessage(const std::string& codec, const EncpVideoFields& v, const std::string& data) {
  std::string out = Header("VIDE", 48, uint32_t(data.size()), codec);
  PutLe(&out, v.word1, 4);
  PutLe(&out, v.key, 4);
  PutLe(&out, v.word3, 4);
  out.push_back('\0');
  out.push_back(v.pictureType);
  out.push_back(char(v.frameRate));
  out.push_back('\0');
  PutLe(&out, 0, 2);
  PutLe(&out, v.width, 2);
  PutLe(&out, v.height, 2);
  out.append(2, '\0');
  out.push_back(char(v.status0));
  out.append(3, '\0');
  return out + data;
}

std::string EncpAudioMessage(const std::string& format, const std::string& data) {
  // 36 is the common 20 bytes plus the 16 zero bytes appended next.
  std::string out = Header("AUDI", 36, uint32_t(data.size()), format);
  out.append(16, '\0');
  return out + data;
}

EncpStreamFake::EncpStreamFake(std::string lsucPayload, std::vector<EncpStreamChunk> chunks)
    : m_lsuc(std::move(lsucPayload)), m_chunks(std::move(chunks)) {
  m_server = std::make_unique<ScriptedTcpServer>([this](TcpConnection& c) { Serve(c); });
}

EncpStreamFake::~EncpStreamFake() { m_server.reset(); }

void EncpStreamFake::Serve(TcpConnection& c) {
  std::string header, rest;
  if (!c.Receive(20, &header, 10000)) return;
  // A login with lengths 20 and 50 leaves 50 bytes. A sum below 20 wraps to a huge unsigned value,
  // which the 4096 limit then turns away.
  uint64_t more = uint64_t(Le32(header, 4)) + Le32(header, 8) - 20;
  if (more > 4096 || !c.Receive(size_t(more), &rest, 10000)) return;
  {
    std::lock_guard lock(m_mutex);
    m_login = rest;
  }
  m_cv.notify_all();
  // The prefix only selects the kind of answer; the chunks are sent after a refusal too.
  if (m_lsuc.compare(0, 4, "LFAI") == 0)
    c.Send(EncpFakeMessage("LFAI", m_lsuc.substr(4)));
  else
    c.Send(EncpFakeMessage("LSUC", m_lsuc));
  for (const EncpStreamChunk& chunk : m_chunks) {
    if (chunk.pauseMsBefore) std::this_thread::sleep_for(std::chrono::milliseconds(chunk.pauseMsBefore));
    // A failed send skips the remaining chunks but still goes on to the receive loop, which
    // notices the end of the connection.
    if (!c.Send(chunk.bytes)) break;
  }
  // Client bytes are collected only after the last chunk. A result of 0 just tries again; a
  // negative one ends the loop.
  while (true) {
    std::string got;
    int n = c.ReceiveSome(&got, 100);
    if (n < 0) break;
    if (n > 0) {
      std::lock_guard lock(m_mutex);
      m_received += got;
    }
    m_cv.notify_all();
  }
  {
    std::lock_guard lock(m_mutex);
    // Reached only after a complete login; the early returns above leave it false, so
    // WaitForClosed then runs into its timeout.
    m_closed = true;
  }
  m_cv.notify_all();
}

std::string EncpStreamFake::LoginPayload() {
  std::lock_guard lock(m_mutex);
  return m_login;
}

std::string EncpStreamFake::Received() {
  std::lock_guard lock(m_mutex);
  return m_received;
}

bool EncpStreamFake::WaitForReceived(size_t count, int timeoutMs) {
  std::unique_lock lock(m_mutex);
  // count is the total since the login, not the number of new bytes, so bytes that arrived before
  // the call satisfy it.
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_received.size() >= count; });
}

bool EncpStreamFake::WaitForClosed(int timeoutMs) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_closed; });
}

}  // namespace netdev_test
