#include "apexx_device.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "apexx_discovery.h"
#include "apexx_session.h"
#include "common/sock_helper.h"
#include "common/stream_probes.h"
#include "platform/log.h"
#include "platform/socket_io.h"
#include "stream_readers/apexx_frame.h"
#include "stream_readers/stream_input.h"

namespace {

using stream_readers::CStreamInput;

constexpr uint32_t kFrameWaitMs = 3000;
constexpr uint32_t kControlWaitMs = 3000;
constexpr uint32_t kStreamReplyWaitMs = 5000;
constexpr uint32_t kAudioReplyWaitMs = 3000;
constexpr int kIdentifyWaitMs = 3000;
// Ending the session is a courtesy to the camera: a silent one must not hold Disconnect (the whole
// exchange ends by the base's farewell deadline too).
constexpr uint32_t kTeardownWaitMs = 150;
constexpr uint32_t kDiscoveryMs = 3000;
constexpr size_t kReplyBytes = 512;
constexpr int64_t kFirstBufferBytes = 153600;
constexpr int kVideoRecvBuffer = 512000;
constexpr int kFramesPerSecond = 30;
constexpr int kAudioPollMs = 100;

}  // namespace

CApexxDevice::CApexxDevice() : CApexxDevice(netdev::LoadDefaultLogin()) {}

CApexxDevice::CApexxDevice(const netdev::DefaultLogin& login)
    : CDriverDevice("Apexx", login.user.c_str(), login.password.c_str(), 3),
      m_control(ExchangeSockets()),
      m_video(ExchangeSockets()),
      m_audio(ExchangeSockets()) {
  // Frames that bring no picture (one whose JPEG size cannot be read, or too big) keep the
  // connection busy: the stream is lost as soon as one that brings nothing.
  SetPictureSilenceLimit(kFrameWaitMs);
}

bool CApexxDevice::Open(CSockHelper& conn, const std::string& text, int rcvBuf, const platform::Deadline& by) {
  char host[sizeof m_szIPAddr];
  std::snprintf(host, sizeof host, "%s", m_szIPAddr);
  if (conn.Connect(host, m_nHttpPort, m_szUser, m_szPassword, by) != 1) return false;
  if (rcvBuf > 0) platform::SetReceiveBuffer(conn.Socket(), rcvBuf);
  if (SockSend(conn.Socket(), text.data(), static_cast<unsigned>(text.size())) != static_cast<int>(text.size())) {
    conn.CloseSocket();
    return false;
  }
  return true;
}

std::string CApexxDevice::Read(CSockHelper& conn, size_t size, uint32_t waitMs, bool headOnly) {
  std::string reply;
  const auto deadline = platform::Deadline::After(waitMs);
  char buf[kReplyBytes];
  while (reply.size() < size) {
    const auto got = platform::RecvSome(conn.Socket(), buf, std::min(sizeof buf, size - reply.size()), deadline);
    if (!got.Ok()) break;
    reply.append(buf, got.count);
    if (headOnly && reply.find("\r\n\r\n") != std::string::npos) break;
  }
  return reply;
}

// ---------------------------------------------------------------------------------------------
// Identification and search

HRESULT CApexxDevice::CheckIPCamModel(char* address, int port, char* user, char* password, char* model) {
  NoteCameraAnswer(false);
  static constexpr const char* kPages[] = {"GET /main/cs_index.htm HTTP/1.1", "GET /HomeIndex.asp HTTP/1.1"};
  std::vector<char> reply(kReplyBytes);
  int status = 0;
  unsigned received = 0;
  // No device lock: the connection is the call's own and no value of the session is touched, so
  // another host thread identifies while the object streams.
  for (const char* page : kPages) {
    CSockHelper http(ExchangeSockets());
    char host[128];
    std::snprintf(host, sizeof host, "%s", address ? address : "");
    if (!http.Connect(host, port, user ? user : "", password ? password : "") || !http.SendHttpRequest(page, 1))
      return E_FAIL;
    received = 0;
    status = 0;
    http.GetHttpResponse(&received, &status, reply.data(), static_cast<unsigned>(reply.size()), kIdentifyWaitMs);
    if (received > 0) NoteCameraAnswer(true);
    if (status == 200) break;
  }
  if (status != 200) return E_FAIL;
  const auto text = apexx::ModelOfPage(std::string_view(reply.data(), std::min<size_t>(received, reply.size() - 1)));
  if (text && model) std::snprintf(model, 64, "%s", text->c_str());
  return S_OK;
}

HRESULT CApexxDevice::SearchIPCam(int, int* count) {
  if (!count) return E_POINTER;
  for (const apexx::Answer& a : apexx::Discover(kDiscoveryMs)) AddSearcheDevInfo("Apexx - SIP Camera", a.address.c_str(), a.port);
  *count = GetSearchedDevCounts();
  return S_OK;
}

HRESULT CApexxDevice::QueryStreamMode(int, int* driverMode) {
  if (!driverMode) return E_POINTER;
  *driverMode = 1;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Session

HRESULT CApexxDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video || !audio) return E_POINTER;
  // A busy camera reaches the host once the device lock is released: the host may call in (an
  // identification, another thread's) from its status callback.
  if (ReadSession(video, audio)) SentEvent(NETDEV_STATUS_LIMIT_REACHED);
  return S_OK;
}

bool CApexxDevice::ReadSession(_tagVideoParams* video, _tagAudioParams* audio) {
  platform::AutoLock lock(m_csDevice);
  m_control.CloseSocket();
  if (!Open(m_control, apexx::GetRequest("GET /Stream/Control HTTP/1.0", m_szIPAddr, m_szBase64Auth))) return false;
  const std::string reply = Read(m_control, kReplyBytes, kControlWaitMs, false);
  if (reply.empty()) return false;
  const auto r = apexx::ParseControlReply(reply);
  if (r.session) {
    m_session = *r.session;
    CODEC_TYPE codec = CODEC_UNKNOWN;
    int width = 0, height = 0;
    GetDefaultVideoProps(&codec, &width, &height);
    StoreVideoCodec(*video, r.video.value_or(codec));
    StoreVideoSize(*video, width, height);
  }
  if (r.audio) StoreAudioCodec(*audio, *r.audio);
  return r.busy;
}

HRESULT CApexxDevice::AfterConnect() {
  // Nobody answered the identification: no session is tried.
  if (!CameraAnswered()) return E_FAIL;
  platform::AutoLock lock(m_csDevice);
  const int session = m_session;
  char line[96];
  std::snprintf(line, sizeof line, "GET /Stream/Video?Session=%d HTTP/1.0", session);
  m_video.CloseSocket();
  m_videoLead.clear();
  bool ok = Open(m_video, apexx::GetRequest(line, m_szIPAddr, m_szBase64Auth), kVideoRecvBuffer);
  if (ok) {
    const std::string reply = Read(m_video, kReplyBytes, kStreamReplyWaitMs, true);
    ok = reply.find(" 200 ") != std::string::npos;
    if (const size_t end = reply.find("\r\n\r\n"); ok && end != std::string::npos) m_videoLead = reply.substr(end + 4);
  }
  if (ok && m_bUseAudio) {
    std::snprintf(line, sizeof line, "GET /Stream/Audio?Session=%d HTTP/1.0", session);
    std::lock_guard<std::mutex> audio(m_audioLock);
    m_audio.CloseSocket();
    if (!Open(m_audio, apexx::GetRequest(line, m_szIPAddr, m_szBase64Auth)) ||
        Read(m_audio, kReplyBytes, kAudioReplyWaitMs, true).find(" 200 ") == std::string::npos)
      m_audio.CloseSocket();
  }
  m_request = apexx::ControlPost("PLAY", apexx::kUserAgent, m_szIPAddr, m_szBase64Auth, ++m_cseq, session);
  m_bStreamByThreads = 1;
  return S_OK;
}

int CApexxDevice::BeforeVideoStreaming(SOCKET&) {
  platform::AutoLock lock(m_csDevice);
  m_control.CloseSocket();
  if (!Open(m_control, m_request)) return NETDEV_STATUS_CONNECT_FAILED;
  const std::string reply = Read(m_control, kReplyBytes, kStreamReplyWaitMs, true);
  return m_control.IsConnected() && reply.find(" 200 ") != std::string::npos ? NETDEV_STATUS_OK
                                                                              : NETDEV_STATUS_CONNECT_FAILED;
}

int CApexxDevice::StreamingVideoData(SOCKET&) {
  // The reader's members are the video thread's own while it runs (a Connect or Disconnect on
  // another thread ends it first), so it holds no device lock: the host is called from the loop.
  if (!m_frame.Allocated() && !m_frame.Reserve(kFirstBufferBytes)) return NETDEV_STATUS_CONNECT_FAILED;
  std::memset(m_frame.Data(), 0, m_frame.Capacity());
  m_prefix.clear();
  return ReadFrames(m_video.Socket());
}

int CApexxDevice::ReadFrames(int video) {
  CStreamInput in(video);
  // The lead is at most one reply read long, far inside the window.
  in.Prime({reinterpret_cast<const uint8_t*>(m_videoLead.data()), m_videoLead.size()});
  m_videoLead.clear();
  auto ended = [&] { return m_bTerminate ? NETDEV_STATUS_OK : NETDEV_STATUS_NO_DATA; };
  while (!m_bTerminate) {
    if (PictureWatch().Passed()) return NETDEV_STATUS_NO_DATA;
    if (!in.Need(stream_readers::kApexxHeaderBytes, PictureWatch().Wait(kFrameWaitMs))) return ended();
    // A length from the camera sizes nothing before it is judged, with the prefix in front.
    const auto length = stream_readers::ParseApexxHeader(in.Pending(), m_prefix.size());
    if (!length) return NETDEV_STATUS_NO_DATA;
    in.Consume(stream_readers::kApexxHeaderBytes);
    const size_t prefix = m_prefix.size();
    const size_t n = static_cast<size_t>(*length);
    if (!m_frame.Fit(static_cast<int64_t>(prefix + n))) return NETDEV_STATUS_NO_DATA;
    if (prefix) std::memcpy(m_frame.Data(), m_prefix.data(), prefix);
    // A payload cut short is no frame.
    if (in.ReadInto(m_frame.Data() + prefix, n, PictureWatch().Wait(kFrameWaitMs)) < n) return ended();
    const std::span<const uint8_t> payload(m_frame.Data() + prefix, n);
    const auto& bmi = m_VideoParams.vih.bmiHeader;
    if (m_VideoParams.codec == CODEC_MJPEG) {
      int segment = 0, width = 0, height = 0;
      if (netdev::GetJpegImageSize(payload, &segment, &width, &height) != 0) continue;
      StoreVideoSize(m_VideoParams, width, height);
      DeliverData(CODEC_MJPEG, FRAME_I, static_cast<LONG>(n), kFramesPerSecond, width, height,
                  reinterpret_cast<char*>(m_frame.Data() + prefix));
    } else if (m_VideoParams.codec == CODEC_MPEG4) {
      switch (stream_readers::ClassifyApexxMpeg4(prefix > 0, payload)) {
        case stream_readers::ApexxMpeg4::kConfiguration:
          m_prefix.assign(payload.begin(), payload.end());
          break;
        case stream_readers::ApexxMpeg4::kIntra: {
          int rate = 0, bits = 0, width = 0, height = 0;
          if (prefix && netdev::GetMpeg4VideoInfo(std::span<const uint8_t>(m_frame.Data(), prefix), &rate, &bits,
                                                  &width, &height) == 1 &&
              IsPictureSize(width, height)) {
            StoreVideoSize(m_VideoParams, width, height);
          } else {
            width = bmi.biWidth;
            height = bmi.biHeight;
          }
          DeliverData(CODEC_MPEG4, FRAME_I, static_cast<LONG>(prefix + n), kFramesPerSecond, width, height,
                      reinterpret_cast<char*>(m_frame.Data()));
          break;
        }
        case stream_readers::ApexxMpeg4::kPredicted:
          DeliverData(CODEC_MPEG4, FRAME_P, static_cast<LONG>(n), kFramesPerSecond, bmi.biWidth, bmi.biHeight,
                      reinterpret_cast<char*>(m_frame.Data() + prefix));
          break;
        case stream_readers::ApexxMpeg4::kDrop:
          break;
      }
    }
  }
  return NETDEV_STATUS_OK;
}

int CApexxDevice::StreamingAudioData(SOCKET&) {
  // No audio frame is delivered; what the camera sends is read and dropped, so its sending never
  // blocks on a full connection.
  char scratch[4096];
  while (!m_bTerminate) {
    std::lock_guard<std::mutex> g(m_audioLock);
    const int fd = m_audio.Socket();
    if (fd < 0 || !m_audio.IsConnected()) return 0;
    const auto got = platform::RecvSome(fd, scratch, sizeof scratch, platform::Deadline::After(kAudioPollMs));
    if (got.status == platform::RecvStatus::kClosed || got.status == platform::RecvStatus::kFailed) {
      m_audio.CloseSocket();
      return 0;
    }
  }
  return 0;
}

void CApexxDevice::Disconnect() {
  const platform::Deadline farewell = FarewellDeadline();
  CNetDevice::Disconnect();
  platform::AutoLock lock(m_csDevice);
  if (IsCamAlive() && m_szIPAddr[0]) {
    const std::string teardown =
        apexx::ControlPost("TEARDOWN", apexx::kPlayerAgent, m_szIPAddr, m_szBase64Auth, ++m_cseq, m_session);
    m_control.CloseSocket();
    if (Open(m_control, teardown, 0, farewell))
      Read(m_control, kReplyBytes, std::min(kTeardownWaitMs, farewell.RemainingMs()), true);
  }
  m_control.CloseSocket();
  // From inside a frame callback the reader still holds the video connection's descriptor: it ends
  // on the terminate flag once the callback returns, and the connections close with the object or
  // the next session.
  if (OnObjectThread()) return;
  {
    std::lock_guard<std::mutex> g(m_audioLock);
    m_audio.CloseSocket();
  }
  m_video.CloseSocket();
}
