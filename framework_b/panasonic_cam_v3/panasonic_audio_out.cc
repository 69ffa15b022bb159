/*
 * Carries talk-back audio to a camera over short HTTP exchanges. Open must come first: it stores
 * address, user and UID, settles between Basic and Digest, and accepts the camera's settings
 * before sizing the buffers. Start then announces the stream, Flush encodes and posts the PCM
 * collected by the base class, and Stop ends it. All requests after Open use the one base-class
 * socket, so each closes it before the next connects. They also share the Digest state, whose
 * nonce count runs on from request to request.
 */
#include "panasonic_audio_out.h"

#include <cstdio>
#include <new>

#include "common/base64.h"
#include "common/sock_helper.h"
#include "framework_a/cgi_request.h"
#include "panasonic_protocol.h"

namespace {

constexpr size_t kFieldChars = 1023;  // the sender keeps each text in a 1024-byte field
constexpr int kInfoReplyBytes = 4096;
constexpr unsigned kReplyBytes = 4096;
constexpr unsigned kReplyWaitMs = 1000;
constexpr int kKeepAliveMs = 15000;
const char kInfoPath[] = "cgi-bin/getinfo?FILE=1";
const char kPostPath[] = "cgi-bin/audio_out?Language=1";

std::string Field(const char* text) {
  std::string s(text ? text : "");
  if (s.size() > kFieldChars) s.resize(kFieldChars);
  return s;
}

}  // namespace

IAudioOutSender* CreateAudioOutSender(platform::SocketSet* sockets) {
  // The interface is the second base, so this cast may shift the pointer; DestroyAudioOutSender's
  // cast shifts it back.
  return static_cast<IAudioOutSender*>(new (std::nothrow) CPanasonicAudioOut(sockets));
}

void DestroyAudioOutSender(IAudioOutSender* sender) { delete static_cast<CPanasonicAudioOut*>(sender); }

CPanasonicAudioOut::CPanasonicAudioOut(platform::SocketSet* sockets) {
  SetSocketSet(sockets);
  m_codec.SetLaw(2);
  m_codec.SetRate(4);
  m_codec.Reset();
  SetBufferSizes(kBufferBytes);
}

CPanasonicAudioOut::~CPanasonicAudioOut() { CBufferedSocket::Close(); }

int CPanasonicAudioOut::Open(const char* address, int port, const char* user, const char* password, int uid) {
  m_address = Field(address);
  m_port = port;
  m_user = Field(user);
  m_password = Field(password);
  m_uid = uid;
  m_basic = Field(("Basic " + Base64Credentials(m_user.c_str(), m_password.c_str())).c_str());
  // A challenge kept from an earlier Open would make the first try Digest; without it the try is
  // Basic.
  m_digest.reset();
  generic::CgiExchange ex = generic::HttpTransact(m_address.c_str(), m_port, kInfoPath,
                                                  AuthorizeRequest("GET", kInfoPath), generic::kCgiGet, '?',
                                                  kInfoReplyBytes, Sockets());
  if (ex.status != 200) {
    if (ex.status != 401) return 0;
    m_digest = netdev::ParseDigestChallenge(ex.reply);
    m_cnonce = netdev::GenerateCNonce();
    m_nonceCount = 0;
    // Without a realm or a client nonce no answer can be built, so the challenge is dropped too.
    if (!m_digest || !m_digest->hasRealm || m_cnonce.empty()) {
      m_digest.reset();
      return 0;
    }
    ex = generic::HttpTransact(m_address.c_str(), m_port, kInfoPath, AuthorizeRequest("GET", kInfoPath),
                               generic::kCgiGet, '?', kInfoReplyBytes, Sockets());
    if (ex.status != 200) return 0;
  }
  return ParseAudioInfo(ex.reply.c_str()) ? 1 : 0;
}

// Returns the shared member, which the next call overwrites. A Digest answer fits one request
// only, so call this once for each request sent.
const std::string& CPanasonicAudioOut::AuthorizeRequest(const char* method, const std::string& path) {
  if (!m_digest) return m_authorization = m_basic;
  const std::string uri = "/" + path;
  netdev::DigestAnswerInput in;
  in.user = m_user;
  in.password = m_password;
  in.method = method;
  in.uri = uri;
  in.nonceCount = ++m_nonceCount;
  in.cnonce = m_cnonce;
  m_authorization = netdev::BuildDigestAuthorization(in, *m_digest);
  return m_authorization;
}

bool CPanasonicAudioOut::ParseAudioInfo(const char* reply) {
  panasonic::CameraValues values;
  // Seeded with the current settings, so a value the parser leaves alone passes as it stands.
  values.talkBitRate = m_bitRate;
  values.talkInterval = m_interval;
  panasonic::ParseCameraInfo(reply, &values);
  // The buffers are sized from the one supported setting only: any other pair could size them to
  // nothing (a Write that never ends) or to whatever a camera claims.
  if (values.talkBitRate != kBitRate || values.talkInterval != kIntervalMs) return false;
  m_bitRate = values.talkBitRate;
  m_interval = values.talkInterval;
  // 640 ms at 32000 bit/s is 20480 coded bits; at 4 bits a sample that is 5120 samples, or 10240
  // bytes of PCM.
  return SetBufferSizes(static_cast<unsigned>(m_interval) * static_cast<unsigned>(m_bitRate) / 2000);
}

bool CPanasonicAudioOut::SetBufferSizes(unsigned n) {
  m_encoded.reset(n ? new (std::nothrow) uint8_t[n] : nullptr);
  m_encodedSize = m_encoded ? n : 0;
  // With no encoded buffer the PCM buffer goes to zero as well, so the two sizes never disagree.
  if (!m_encoded) {
    SetBufferSize(0);
    return false;
  }
  return SetBufferSize(n);
}

int CPanasonicAudioOut::Start() {
  // The encoder adapts to past samples, so a new stream starts from a fresh state, without
  // leftover PCM.
  m_codec.Reset();
  m_postCounter = 0;
  Clear();
  char path[128];
  std::snprintf(path, sizeof(path), "cgi-bin/audio?connect=start&protocol=http&mode=out&UID=%d", m_uid);
  if (!SendCgi(path)) return 0;
  std::snprintf(path, sizeof(path), "cgi-bin/keep_alive?mode=audio&protocol=http&UID=%d&stream=1", m_uid);
  return SendCgi(path);
}

int CPanasonicAudioOut::Stop() {
  char path[128];
  std::snprintf(path, sizeof(path), "cgi-bin/audio?connect=stop&protocol=http&mode=out&UID=%d", m_uid);
  return SendCgi(path);
}

// The camera's answer is not read, so 1 does not mean that it accepted the request.
int CPanasonicAudioOut::SendCgi(const std::string& path) {
  const std::string request =
      generic::BuildCgiHttpRequest(m_address, path, AuthorizeRequest("GET", path), generic::kCgiGet, '?');
  if (!Connect(m_address.c_str(), m_port)) return 0;
  SendText(request.c_str());
  CBufferedSocket::Close();
  return 1;
}

int CPanasonicAudioOut::Flush() {
  // G.726 at 32 kbit/s turns each 16-bit sample into 4 bits, a quarter of the PCM: 10240 bytes
  // become 2560.
  if (!m_encoded || m_encodedSize < Used() / 4 + 1) return 0;
  const unsigned bits = m_codec.Encode(m_encoded.get(), 0, Data(), Used());
  const unsigned bytes = bits / 8;
  char header[4096];
  const int n = std::snprintf(header, sizeof(header),
                              "POST /%s HTTP/1.1\r\nContent-Type: audio/g.726-%02dk\r\nUser-Agent: generichttp\r\n"
                              "Host: %s\r\nContent-Length:%u\r\nCache-Control: no-cache\r\nAuthorization: %s\r\n\r\n",
                              kPostPath, m_bitRate / 1000, m_address.c_str(), bytes + 1,
                              AuthorizeRequest("POST", kPostPath).c_str());
  // snprintf returns the untruncated length, so a header that was cut is never sent.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(header)) return 0;
  if (!Connect(m_address.c_str(), m_port)) return 0;
  // The camera's protocol: the header goes with its terminating NUL, which starts the body that
  // Content-Length counts.
  int status = 0;
  if (SockSend(Socket(), header, static_cast<unsigned>(n) + 1) == n + 1 &&
      (bytes == 0 ||
       SockSend(Socket(), reinterpret_cast<const char*>(m_encoded.get()), bytes) == static_cast<int>(bytes))) {
    char reply[kReplyBytes + 1];
    char* p = reply;
    const int got = SockRecv(Socket(), &p, kReplyBytes, kReplyWaitMs);
    // A timeout or error leaves an empty text, which gives status 0 and so a failed POST.
    reply[got > 0 ? got : 0] = '\0';
    if (std::sscanf(reply, "HTTP/1.1 %d", &status) != 1) status = 0;
  }
  CBufferedSocket::Close();
  // 15000 / 640 is 23, so a keep-alive follows every 23rd POST, about 14.7 s of audio. Refused
  // POSTs count too; a failed connect returns earlier.
  if (++m_postCounter >= kKeepAliveMs / m_interval) {
    char path[128];
    std::snprintf(path, sizeof(path), "cgi-bin/keep_alive?mode=audio&protocol=http&UID=%d&stream=1", m_uid);
    SendCgi(path);
    m_postCounter = 0;
  }
  Clear();
  return status == 200 ? 1 : 0;
}
