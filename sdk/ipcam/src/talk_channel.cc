#include "talk_channel.h"

#include <cstring>
#include <mutex>
#include <string>

#include "cam_socket.h"
#include "http_stream.h"
#include "sdk_settings.h"

namespace {

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool SendBytes(SOCKET s, const void* data, size_t length) {
  return SendAll(s, data, static_cast<int>(length), CurrentSdkSettings().sendTimeoutMs) ==
         static_cast<int>(length);
}

bool SecondGeneration(const CCamRecord* c) { return c->m_pfnReadVideo.load() == &ReadVideoGen2; }

}  // namespace

std::array<uint8_t, 20> TalkHeaderGen1(uint32_t length) {
  std::array<uint8_t, 20> h{};
  std::memcpy(h.data(), "DTAD", 4);
  h[8] = 0x00;  // milliseconds 0, codec code 4 in the top bits
  h[9] = 0x40;
  h[10] = 0x12;  // channel code 2, 4 bits per sample
  PutLe32(&h[13], length);
  return h;
}

std::array<uint8_t, 20> TalkHeaderGen2(uint8_t type, uint32_t length) {
  std::array<uint8_t, 20> h{};
  std::memcpy(h.data(), "3297", 4);
  h[4] = 20;
  h[5] = type;
  h[6] = 0x01;
  h[7] = 0x78;
  h[8] = 0x00;
  h[9] = 0x80;
  PutLe32(&h[12], 1u | ((length & 0xFFFFFFu) << 1) | (0x7Fu << 25));
  h[17] = 0x80;
  h[19] = 0x80;
  return h;
}

std::array<uint8_t, 23> TalkStartRecord() {
  std::array<uint8_t, 23> r{};
  const auto h = TalkHeaderGen2(11, 3);
  std::memcpy(r.data(), h.data(), h.size());
  r[20] = 0x05;
  r[21] = 0x42;
  r[22] = 0x81;
  return r;
}

namespace {

// Connects s to the camera's talk port and logs in on it (the steps after OpenTcp), on the calling
// thread with no lock held. 0 or the step's error; s stays open after a failed login, as the
// camera's connection does.
int ConnectTalk(CCamRecord* c, SOCKET* s) {
  std::string host;
  char auth[56];
  {
    std::lock_guard<std::mutex> g(c->m_lock);
    host = c->m_szHostIp;
    std::memcpy(auth, c->m_szAuth, sizeof auth);
  }
  if (!OpenTcp(s, host.c_str(), c->m_nTalkPort)) return kTalkConnectFailed;
  if (c->m_nTalkPort != c->m_nHttpPort) {
    // A dedicated talk port takes the credentials field as its login.
    return SendBytes(*s, auth, sizeof auth) ? 0 : kTalkLoginFailed;
  }
  const std::string request = "GET /Chatting.cgi?Chatting=1 HTTP/1.1\r\nAuthorization:Basic " +
                              std::string(auth, strnlen(auth, sizeof auth)) + "\r\n\r\n";
  if (!SendBytes(*s, request.data(), request.size())) return kTalkLoginFailed;
  char reply[513] = {};
  if (RecvHeader(*s, reply, 512, 1000) <= 0) return kTalkLoginFailed;
  if (SecondGeneration(c)) {
    const auto start = TalkStartRecord();
    if (!SendBytes(*s, start.data(), start.size())) return kTalkHeaderNotSent;
  }
  return 0;
}

}  // namespace

int OpenTalkChannel(CCamRecord* c, bool on) {
  std::atomic<bool> cut{false};
  c->m_bTalkClosing = true;
  {
    std::lock_guard<std::mutex> talk(c->m_talkLock);
    c->m_bTalkClosing = false;
    CloseTcp(&c->m_sockTalk);
    // An open under way ends: this call's turn, off or on, is the later one.
    if (c->m_pTalkOpening) *c->m_pTalkOpening = true;
    c->m_pTalkOpening = nullptr;
    if (!on) return 0;
    if (!c->m_bTalkAvailable) return kTalkUnavailable;
    c->m_pTalkOpening = &cut;
  }
  SOCKET s = INVALID_SOCKET;
  int r;
  {
    // The camera's teardown, or a later turn of its talk connection, ends the waits.
    ScopedSocketCancel watch(&c->m_bTearDown, &cut);
    r = ConnectTalk(c, &s);
  }
  std::lock_guard<std::mutex> talk(c->m_talkLock);
  if (c->m_pTalkOpening == &cut) c->m_pTalkOpening = nullptr;
  if (cut) {
    CloseTcp(&s);
    return kTalkConnectFailed;
  }
  c->m_sockTalk = s;
  return r;
}

int SendTalkBlock(CCamRecord* c, const char* data, int length) {
  std::lock_guard<std::mutex> talk(c->m_talkLock);
  // A close waiting for the lock ends the sends' waits.
  ScopedSocketCancel watch(&c->m_bTearDown, &c->m_bTalkClosing);
  if (c->m_sockTalk == INVALID_SOCKET) return 0;
  if (!data || length < 0) return kTalkDataNotSent;
  const auto header = SecondGeneration(c) ? TalkHeaderGen2(5, static_cast<uint32_t>(length))
                                          : TalkHeaderGen1(static_cast<uint32_t>(length));
  if (!SendBytes(c->m_sockTalk, header.data(), header.size())) return kTalkHeaderNotSent;
  return SendBytes(c->m_sockTalk, data, static_cast<size_t>(length)) ? 0 : kTalkDataNotSent;
}
