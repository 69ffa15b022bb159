#include "rtsp_connection.h"

#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/random_seed.h>
}

#include "platform/log.h"
#include "platform/resolve.h"
#include "platform/socket_io.h"
#include "rtsp_helpers.h"

namespace rtsp_client {
namespace {

constexpr uint32_t kPollSliceMs = 100;  // how often a wait looks at the interrupt
constexpr int64_t kIoTimeoutMs = 4000;  // a lookup, connect, send or receive without progress gives up

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The error libavformat's RTSP demuxer gives for a refusing reply, so statuses stay as they were.
int ReplyError(int status, int otherwise) {
  switch (status) {
    case 400: return AVERROR_HTTP_BAD_REQUEST;
    case 401: return AVERROR_HTTP_UNAUTHORIZED;
    case 403: return AVERROR_HTTP_FORBIDDEN;
    case 404: return AVERROR_HTTP_NOT_FOUND;
    default: break;
  }
  if (status >= 400 && status <= 499) return AVERROR_HTTP_OTHER_4XX;
  if (status >= 500) return AVERROR_HTTP_SERVER_ERROR;
  return otherwise;
}

// RTCP packet types as the RTP depacketiser tells them from RTP payload types (the marker bit
// included).
bool IsRtcp(uint8_t secondByte) {
  return (secondByte >= 192 && secondByte <= 195) || (secondByte >= 200 && secondByte <= 210);
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  return lower(text).find(lower(word)) != std::string::npos;
}

}  // namespace

RtspConnection::RtspConnection(AVIOInterruptCB interrupt) : m_interrupt(interrupt) {}

RtspConnection::~RtspConnection() = default;

bool RtspConnection::Interrupted() const {
  return m_interrupt.callback && m_interrupt.callback(m_interrupt.opaque) != 0;
}

int RtspConnection::Connect(const std::string& host, int port) {
  // libavformat's demuxer looks names up for IPv6 too: a host that has no IPv4 address (an IPv6
  // literal, a name with only IPv6 addresses, or one not known at all) is left to it, so such a
  // stream connects, or fails, as it did before this connection existed.
  if (host.find(':') != std::string::npos) return kUseDemuxer;
  bool timedOut = false;
  std::optional<in_addr> address = platform::ResolveIPv4(
      host, static_cast<uint32_t>(kIoTimeoutMs), &timedOut, [this] { return Interrupted(); }, kPollSliceMs);
  if (!address) {
    if (!timedOut) return kUseDemuxer;
    return Interrupted() ? AVERROR_EXIT : AVERROR(ETIMEDOUT);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr = *address;
  platform::UniqueFd fd(platform::OpenStreamSocket());
  if (!fd.Valid()) return AVERROR(errno);
  const platform::Deadline limit = platform::Deadline::After(static_cast<uint32_t>(kIoTimeoutMs));
  for (;;) {
    // In rounds, so the interrupt is looked at while the attempt goes on.
    const int err = platform::ConnectWithin(fd.Get(), to, platform::Deadline::After(kPollSliceMs).Min(limit));
    if (err == 0) break;
    if (err != ETIMEDOUT) return AVERROR(err);
    if (Interrupted()) return AVERROR_EXIT;
    if (limit.Passed()) return AVERROR(ETIMEDOUT);
  }
  m_fd = std::move(fd);
  return 0;
}

int RtspConnection::Send(const std::string& bytes) {
  size_t sent = 0;
  int64_t progress = NowMs();
  while (sent < bytes.size()) {
    const platform::SendResult r =
        platform::SendAll(m_fd.Get(), bytes.data() + sent, bytes.size() - sent, platform::Deadline::After(kPollSliceMs));
    sent += r.count;
    if (r.status == platform::SendStatus::kSent) break;
    if (r.status == platform::SendStatus::kFailed) return AVERROR(r.error);
    // No room within the slice: the limit counts from the last byte that went out.
    if (r.count > 0) progress = NowMs();
    if (NowMs() - progress > kIoTimeoutMs) return AVERROR(ETIMEDOUT);
    if (Interrupted()) return AVERROR_EXIT;
  }
  m_lastRequestMs = NowMs();
  return 0;
}

int RtspConnection::Receive() {
  const int64_t start = NowMs();
  for (;;) {
    if (Interrupted()) return AVERROR_EXIT;
    if (NowMs() - start > kIoTimeoutMs) return AVERROR(ETIMEDOUT);
    std::span<uint8_t> space = m_in.Space();
    const platform::RecvResult r =
        platform::RecvSome(m_fd.Get(), space.data(), space.size(), platform::Deadline::After(kPollSliceMs));
    switch (r.status) {
      case platform::RecvStatus::kData:
        m_in.Filled(r.count);
        return 0;
      case platform::RecvStatus::kClosed:
        return AVERROR_EOF;
      case platform::RecvStatus::kFailed:
        return AVERROR(r.error);
      case platform::RecvStatus::kTimedOut:
        break;
    }
  }
}

std::string RtspConnection::RequestText(const std::string& method, const std::string& uri, const std::string& extra) {
  std::string text = method + " " + uri + " RTSP/1.0\r\n" + extra;
  text += "CSeq: " + std::to_string(++m_cseq) + "\r\n";
  text += "User-Agent: " LIBAVFORMAT_IDENT "\r\n";
  if (!m_session.empty()) text += "Session: " + m_session + "\r\n";
  if (!m_user.empty() || !m_password.empty()) {
    char cnonce[17];
    std::snprintf(cnonce, sizeof cnonce, "%08x%08x", av_get_random_seed(), av_get_random_seed());
    if (auto auth = Authorization(m_challenge, m_user, m_password, method, uri, ++m_nonceCount, cnonce))
      text += "Authorization: " + *auth + "\r\n";
  }
  return text + "\r\n";
}

void RtspConnection::Answer(const RtspMessage& request) {
  // The server asking whether we are still there gets a yes; anything else is not implemented.
  std::string text = request.method == "OPTIONS" || request.method == "GET_PARAMETER" ? "RTSP/1.0 200 OK\r\n"
                                                                                      : "RTSP/1.0 501 Not Implemented\r\n";
  if (auto cseq = request.Header("CSeq")) text += "CSeq: " + std::string(*cseq) + "\r\n";
  if (!m_session.empty()) text += "Session: " + m_session + "\r\n";
  text += "\r\n";
  const int64_t last = m_lastRequestMs;
  (void)Send(text);
  m_lastRequestMs = last;  // an answer keeps nothing alive on the server's side
}

int RtspConnection::Request(const std::string& method, const std::string& uri, const std::string& extra,
                            RtspMessage& reply) {
  for (int attempt = 0;; ++attempt) {
    const bool hadChallenge = m_challenge.scheme != AuthChallenge::Scheme::kNone;
    if (int rc = Send(RequestText(method, uri, extra)); rc < 0) return rc;
    const int cseq = m_cseq;
    for (bool got = false; !got;) {
      uint8_t channel;
      std::span<const uint8_t> frame;
      RtspMessage message;
      switch (m_in.Next(channel, frame, message)) {
        case InterleavedBuffer::Item::kFrame:
          break;  // media before the reply that starts it: not asked for yet
        case InterleavedBuffer::Item::kMessage:
          if (message.status == 0) {
            Answer(message);
          } else if (auto seq = message.Header("CSeq"); seq && std::atoi(std::string(*seq).c_str()) < cseq) {
            // The late reply to an earlier request (a keep-alive).
          } else {
            reply = std::move(message);
            got = true;
          }
          break;
        case InterleavedBuffer::Item::kBad:
          return AVERROR_INVALIDDATA;
        case InterleavedBuffer::Item::kNeedMore:
          if (int rc = Receive(); rc < 0) return rc;
          break;
      }
    }
    if (reply.status != 401) return 0;
    AuthChallenge challenge = ParseChallenges(reply.AllHeaders("WWW-Authenticate"));
    if (challenge.scheme == AuthChallenge::Scheme::kNone) return 0;
    // A new challenge, or a stale nonce, is answered once more; a refused answer is final.
    const bool retry = (!hadChallenge || challenge.stale) && attempt < 1 && (!m_user.empty() || !m_password.empty());
    m_challenge = std::move(challenge);
    m_nonceCount = 0;
    if (!retry) return 0;
  }
}

int RtspConnection::Describe(const std::string& url, bool video, bool audio) {
  char proto[16], auth[1024], host[1024], path[4096];
  int port = -1;
  av_url_split(proto, sizeof proto, auth, sizeof auth, host, sizeof host, &port, path, sizeof path, url.c_str());
  if (!host[0]) return AVERROR(EINVAL);
  std::string_view login(auth);
  size_t colon = login.find(':');
  m_user = PercentDecode(login.substr(0, colon));
  m_password = colon == std::string_view::npos ? std::string() : PercentDecode(login.substr(colon + 1));
  std::string redacted = RedactUrl(url);
  size_t sep = redacted.find("://");
  m_uri = "rtsp" + redacted.substr(sep);
  if (int rc = Connect(host, port > 0 ? port : 554); rc != 0) return rc;  // an error, or kUseDemuxer

  RtspMessage reply;
  if (int rc = Request("OPTIONS", m_uri, "", reply); rc < 0) return rc;
  if (reply.status >= 300 && reply.status < 400) return kUseDemuxer;
  if (reply.status != 200) return ReplyError(reply.status, AVERROR_INVALIDDATA);
  // Servers libavformat's demuxer talks to in a dialect of their own.
  if (reply.Header("RealChallenge1")) return kUseDemuxer;
  if (auto server = reply.Header("Server"); server && ContainsNoCase(*server, "WMServer")) return kUseDemuxer;
  if (auto methods = reply.Header("Public")) m_getParameter = ContainsNoCase(*methods, "GET_PARAMETER");

  if (int rc = Request("DESCRIBE", m_uri, "Accept: application/sdp\r\n", reply); rc < 0) return rc;
  if (reply.status >= 300 && reply.status < 400) return kUseDemuxer;
  if (reply.status != 200) return ReplyError(reply.status, AVERROR_INVALIDDATA);
  if (reply.body.empty()) return AVERROR_INVALIDDATA;
  m_sdp = std::move(reply.body);
  std::string base = m_uri;
  if (auto contentBase = reply.Header("Content-Base"); contentBase && !contentBase->empty()) base = *contentBase;
  m_media = SummariseSdp(m_sdp, base, video, audio);
  if (m_media.media.empty()) return kUseDemuxer;
  for (const SdpMedia& m : m_media.media) {
    if (m.protocol != "RTP/AVP" || m.payloadTypes.empty()) return kUseDemuxer;
    Route r;
    r.payloadType = m.payloadTypes.front();
    for (const Route& other : m_routes)
      if (other.payloadType == r.payloadType) return kUseDemuxer;  // the demuxer tells media apart by it
    m_routes.push_back(r);
  }
  return 0;
}

int RtspConnection::Setup() {
  for (size_t i = 0; i < m_media.media.size(); ++i) {
    const int first = static_cast<int>(2 * i);
    const std::string transport =
        "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(first) + "-" + std::to_string(first + 1) + "\r\n";
    RtspMessage reply;
    if (int rc = Request("SETUP", m_media.media[i].control, transport, reply); rc < 0) return rc;
    if (reply.status == 461 && i == 0) return AVERROR(EPROTONOSUPPORT);  // no TCP at this server
    if (reply.status != 200) return ReplyError(reply.status, AVERROR_INVALIDDATA);
    if (m_session.empty()) {
      if (auto session = reply.Header("Session")) {
        SessionHeader s = ParseSession(*session);
        m_session = s.id;
        m_timeoutS = s.timeoutS;
      }
    }
    auto transportReply = reply.Header("Transport");
    std::optional<std::pair<int, int>> channels =
        transportReply ? InterleavedChannels(*transportReply) : std::nullopt;
    if (!channels) return kUseDemuxer;
    m_routes[i].rtp = channels->first;
    m_routes[i].rtcp = channels->second;
  }
  return 0;
}

int RtspConnection::Play() {
  RtspMessage reply;
  if (int rc = Request("PLAY", m_media.aggregate, "Range: npt=0.000-\r\n", reply); rc < 0) return rc;
  if (reply.status != 200) return ReplyError(reply.status, AVERROR(EPERM));
  return 0;
}

void RtspConnection::Teardown() {
  if (!m_fd.Valid() || m_session.empty()) return;
  (void)Send(RequestText("TEARDOWN", m_media.aggregate, ""));
  m_session.clear();
}

int RtspConnection::KeepAliveIfDue() {
  if (m_session.empty() || (NowMs() - m_lastRequestMs) / 1000 < m_timeoutS / 2) return 0;
  return Send(RequestText(m_getParameter ? "GET_PARAMETER" : "OPTIONS", m_media.aggregate, ""));
}

void RtspConnection::NoteRtp(int medium, std::span<const uint8_t> packet) {
  if (packet.size() < 12 || (packet[0] >> 6) != 2) return;
  // Packets of another payload type the depacketiser drops: they are no part of the sequence.
  Route& route = m_routes[static_cast<size_t>(medium)];
  if ((packet[1] & 0x7F) == route.payloadType) {
    const uint16_t sequence = static_cast<uint16_t>(packet[2] << 8 | packet[3]);
    const uint32_t source = uint32_t{packet[8]} << 24 | uint32_t{packet[9]} << 16 | uint32_t{packet[10]} << 8 | packet[11];
    if (route.sequenced && (sequence != route.nextSequence || source != route.sequenceSource)) route.lost = true;
    route.sequenced = true;
    route.nextSequence = static_cast<uint16_t>(sequence + 1);
    route.sequenceSource = source;
  }
  // The payload follows the fixed header, the contributing sources and any header extension.
  size_t at = 12 + 4 * size_t{packet[0] & 0x0Fu};
  if ((packet[0] & 0x10) && at + 4 <= packet.size()) at += 4 + 4 * ((size_t{packet[at + 2]} << 8) | packet[at + 3]);
  if (at >= packet.size()) return;
  m_last.medium = medium;
  m_last.marker = (packet[1] & 0x80) != 0;
  m_last.payloadSize = std::min(packet.size() - at, sizeof m_last.payload);
  std::memcpy(m_last.payload, packet.data() + at, m_last.payloadSize);
}

bool RtspConnection::TakeLoss(int medium) {
  if (medium < 0 || static_cast<size_t>(medium) >= m_routes.size()) return false;
  return std::exchange(m_routes[static_cast<size_t>(medium)].lost, false);
}

int RtspConnection::Read(uint8_t* buf, int size) {
  if (size <= 0) return AVERROR(EINVAL);
  if (m_feed == 0) {
    // The description in one piece: the demuxer reads it whole before the first packet.
    const size_t n = std::min(m_sdp.size(), static_cast<size_t>(size));
    std::memcpy(buf, m_sdp.data(), n);
    m_sdp.erase(0, n);
    if (m_sdp.empty()) m_feed = 1;
    return static_cast<int>(n);
  }
  if (m_feed == 1) return AVERROR_EOF;  // the demuxer reads on to the end, and then once more
  m_last = {};
  const bool several = m_routes.size() > 1;
  for (;;) {
    uint8_t channel;
    std::span<const uint8_t> frame;
    RtspMessage message;
    switch (m_in.Next(channel, frame, message)) {
      case InterleavedBuffer::Item::kFrame: {
        // As libavformat's reader: only the channels set up, and nothing shorter than an RTCP header.
        if (frame.size() < 8 || frame.size() > static_cast<size_t>(size)) break;
        Route* route = nullptr;
        for (Route& r : m_routes)
          if (channel == r.rtp || channel == r.rtcp) route = &r;
        if (!route) break;
        std::memcpy(buf, frame.data(), frame.size());
        if (several) {
          // The demuxer picks the medium of an RTP packet by its payload type and of an RTCP
          // packet by its sender: both are known here from the channel.
          if (!IsRtcp(buf[1])) {
            if ((buf[1] & 0x7F) != route->payloadType || frame.size() < 12) break;  // that medium drops it too
            std::memcpy(route->ssrc, buf + 8, 4);
            route->seenRtp = true;
          } else {
            if (!route->seenRtp) break;  // no packet of this medium yet to tie it to
            std::memcpy(buf + 4, route->ssrc, 4);
          }
        }
        if (!IsRtcp(buf[1])) NoteRtp(static_cast<int>(route - m_routes.data()), frame);
        return static_cast<int>(frame.size());
      }
      case InterleavedBuffer::Item::kMessage:
        if (message.status == 0) Answer(message);  // replies are those to keep-alives
        break;
      case InterleavedBuffer::Item::kBad:
        return AVERROR_INVALIDDATA;
      case InterleavedBuffer::Item::kNeedMore:
        if (int rc = KeepAliveIfDue(); rc < 0) return rc;
        if (int rc = Receive(); rc < 0) return rc;
        break;
    }
  }
}

}  // namespace rtsp_client
