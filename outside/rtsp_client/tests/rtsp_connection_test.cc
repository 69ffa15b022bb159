// The client's own RTSP connection against a scripted server on loopback: the requests it sends,
// the packets it hands the demuxer, its keep-alive and the errors refusals give; and when a
// session over it hands a picture on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "interleaved_frame.h"
#include "platform/resolve.h"
#include "rtsp_connection.h"
#include "rtsp_session.h"

namespace rtsp_client {
namespace {

// An RTP packet: version 2, payload type `pt`, SSRC 0x11223344 + pt, `body` after the header.
std::string Rtp(int pt, const std::string& body) {
  std::string p = {'\x80', static_cast<char>(pt), 0, 1, 0, 0, 0, 9, 0x11, 0x22, 0x33, static_cast<char>(0x44 + pt)};
  return p + body;
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One connection served by a script: each request goes to `reply` (its text; empty closes the
// connection); after the reply to PLAY, `streaming` runs with the socket.
class ScriptedServer {
 public:
  using Reply = std::function<std::string(const RtspMessage& request)>;
  using Streaming = std::function<void(ScriptedServer& self, int fd)>;

  ScriptedServer(Reply reply, Streaming streaming = {}) : m_reply(std::move(reply)), m_streaming(std::move(streaming)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 1) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no listening socket";
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
  }

  std::string Url(const std::string& login = "", const std::string& host = "127.0.0.1") const {
    return "rtsp://" + login + host + ":" + std::to_string(m_port) + "/live";
  }
  std::vector<RtspMessage> Requests() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_requests;
  }
  // The next request on the connection, within 10 s.
  std::optional<RtspMessage> Next(int fd) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      size_t end = m_pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::optional<RtspMessage> m = ParseMessage(m_pending.substr(0, end + 4), "");
        m_pending.erase(0, end + 4);
        if (m) {
          std::lock_guard<std::mutex> g(m_mutex);
          m_requests.push_back(*m);
        }
        return m;
      }
      if (m_stop || std::chrono::steady_clock::now() > until) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      m_pending.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  void Serve() {
    int fd = -1;
    while (!m_stop && fd < 0) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) fd = ::accept(m_listen, nullptr, nullptr);
    }
    if (fd < 0) return;
    while (std::optional<RtspMessage> request = Next(fd)) {
      std::string reply = m_reply(*request);
      if (reply.empty() || !SendAll(fd, reply)) break;
      if (request->method == "PLAY" && m_streaming) {
        m_streaming(*this, fd);
        break;
      }
    }
    ::close(fd);
  }

  Reply m_reply;
  Streaming m_streaming;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::string m_pending;
  std::mutex m_mutex;
  std::vector<RtspMessage> m_requests;
  std::thread m_thread;
};

std::string Ok(const RtspMessage& request, const std::string& headers = "", const std::string& body = "") {
  std::string out = "RTSP/1.0 200 OK\r\nCSeq: " + std::string(request.Header("CSeq").value_or("0")) + "\r\n" + headers;
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

std::string Status(const RtspMessage& request, int code, const std::string& headers = "") {
  return "RTSP/1.0 " + std::to_string(code) + " Refused\r\nCSeq: " +
         std::string(request.Header("CSeq").value_or("0")) + "\r\n" + headers + "\r\n";
}

const std::string kTwoMedia =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n"
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=2\r\n";

// A server that asks for a Digest login, names channels of its own and a two-second session.
std::string CameraReply(const RtspMessage& r, const std::string& sdp) {
  if (r.method == "OPTIONS") return Ok(r, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, TEARDOWN\r\n");
  if (!r.Header("Authorization"))
    return Status(r, 401, "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\", qop=\"auth\"\r\n");
  if (r.method == "DESCRIBE") return Ok(r, "Content-Base: rtsp://127.0.0.1/base/\r\n", sdp);
  if (r.method == "SETUP") {
    const bool video = r.Header("Transport").value_or("").find("interleaved=0-1") != std::string_view::npos;
    return Ok(r, std::string("Transport: RTP/AVP/TCP;unicast;interleaved=") + (video ? "6-7" : "2-3") +
                     "\r\nSession: s1;timeout=2\r\n");
  }
  return Ok(r);
}

int ReadPacket(RtspConnection& c, std::string& out) {
  std::vector<uint8_t> buf(65536);
  int n = c.Read(buf.data(), static_cast<int>(buf.size()));
  out.assign(buf.begin(), buf.begin() + std::max(n, 0));
  return n;
}

TEST(RtspConnection, RequestsPacketsKeepAliveAndTheServersOwnRequest) {
  std::atomic<bool> sawKeepAlive{false};
  ScriptedServer server([](const RtspMessage& r) { return CameraReply(r, kTwoMedia); },
                        [&](ScriptedServer& self, int fd) {
                          // Packets cut at odd places, with what the client must pass over among them.
                          std::string bytes = Frame(3, Rtp(200, "rtcp-before-any-audio")) +
                                              Frame(6, Rtp(96, "video-1")) + Frame(2, Rtp(0, "audio-1")) +
                                              Frame(4, Rtp(96, "no-such-channel")) +
                                              Frame(6, Rtp(97, "foreign-type")) + Frame(3, Rtp(200, "rtcp-sr")) +
                                              Frame(6, "short") + "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n" +
                                              Frame(7, Rtp(201, "rtcp-rr")) +
                                              Frame(6, Rtp(96, std::string(1400, 'v')));
                          for (size_t at = 0; at < bytes.size(); at += 5) SendAll(fd, bytes.substr(at, 5));
                          // Then a packet every 200 ms until the keep-alive comes (a session of 2 s).
                          std::string pending;
                          for (int i = 0; i < 50 && !sawKeepAlive; ++i) {
                            SendAll(fd, Frame(6, Rtp(96, "tick")));
                            pollfd p{fd, POLLIN, 0};
                            if (::poll(&p, 1, 200) > 0) {
                              std::optional<RtspMessage> m = self.Next(fd);
                              if (m && m->method == "GET_PARAMETER") sawKeepAlive = true;
                            }
                          }
                        });
  RtspConnection c(AVIOInterruptCB{nullptr, nullptr});
  ASSERT_EQ(c.Describe(server.Url("u%40x:p%3Aw@"), true, true), 0);
  ASSERT_EQ(c.Media().media.size(), 2u);
  std::string sdp;
  std::string all;
  while (ReadPacket(c, sdp) > 0) all += sdp;
  EXPECT_EQ(all, kTwoMedia);
  EXPECT_EQ(ReadPacket(c, sdp), AVERROR_EOF);
  EXPECT_EQ(ReadPacket(c, sdp), AVERROR_EOF) << "the end stays until the packets start";
  c.StartPackets();
  ASSERT_EQ(c.Setup(), 0);
  ASSERT_EQ(c.Play(), 0);

  std::vector<std::string> packets;
  std::string p;
  while (packets.size() < 6 && ReadPacket(c, p) > 0) packets.push_back(p);
  ASSERT_EQ(packets.size(), 6u);
  EXPECT_EQ(packets[0], Rtp(96, "video-1"));
  EXPECT_EQ(packets[1], Rtp(0, "audio-1"));
  // An RTCP packet carries the sender of its channel's medium (the demuxer tells media apart by it).
  auto withSenderOf = [](std::string rtcp, int pt) { return rtcp.replace(4, 4, Rtp(pt, "").substr(8, 4)); };
  EXPECT_EQ(packets[2], withSenderOf(Rtp(200, "rtcp-sr"), 0));
  EXPECT_EQ(packets[3], withSenderOf(Rtp(201, "rtcp-rr"), 96));
  EXPECT_EQ(packets[4], Rtp(96, std::string(1400, 'v')));
  EXPECT_EQ(packets[5], Rtp(96, "tick"));
  while (!sawKeepAlive && ReadPacket(c, p) > 0) {
  }
  EXPECT_TRUE(sawKeepAlive);
  int last;
  while ((last = ReadPacket(c, p)) > 0) {
  }
  EXPECT_EQ(last, AVERROR_EOF);

  std::vector<RtspMessage> requests = server.Requests();
  ASSERT_GE(requests.size(), 7u);
  EXPECT_EQ(requests[0].method, "OPTIONS");
  EXPECT_EQ(requests[1].method, "DESCRIBE");
  EXPECT_FALSE(requests[1].Header("Authorization"));
  EXPECT_EQ(requests[2].method, "DESCRIBE");  // again with the login the 401 asked for
  EXPECT_EQ(requests[3].method, "SETUP");
  EXPECT_EQ(requests[4].method, "SETUP");
  EXPECT_EQ(requests[5].method, "PLAY");
  std::string auth(requests[2].Header("Authorization").value_or(""));
  EXPECT_NE(auth.find("Digest username=\"u@x\""), std::string::npos) << auth;
  EXPECT_NE(auth.find("uri=\"rtsp://127.0.0.1:"), std::string::npos) << "the URL without its login";
  EXPECT_EQ(requests[3].Header("Transport").value_or(""), "RTP/AVP/TCP;unicast;interleaved=0-1");
  EXPECT_EQ(requests[4].Header("Transport").value_or(""), "RTP/AVP/TCP;unicast;interleaved=2-3");
  EXPECT_EQ(requests[4].Header("Session").value_or(""), "s1");
  bool answered = false;
  for (const RtspMessage& m : requests)
    answered |= m.status == 200 && m.Header("CSeq").value_or("") == "1" && m.Header("Session").value_or("") == "s1";
  EXPECT_TRUE(answered) << "the server's OPTIONS is answered";
  EXPECT_EQ(requests[5].Header("Range").value_or(""), "npt=0.000-");
}

TEST(RtspConnection, RefusalsGiveTheDemuxersErrorsAndOddStreamsGoBackToIt) {
  struct Case {
    const char* name;
    std::function<std::string(const RtspMessage&)> reply;
    const char* login;
    int want;
  };
  const std::string avpf = "v=0\r\nm=video 0 RTP/AVPF 96\r\n";
  const std::string samePt = "v=0\r\nm=video 0 RTP/AVP 96\r\nm=audio 0 RTP/AVP 96\r\n";
  const std::vector<Case> cases = {
      {"not found", [](const RtspMessage& r) { return r.method == "OPTIONS" ? Ok(r) : Status(r, 404); }, "",
       AVERROR_HTTP_NOT_FOUND},
      {"login asked, none given",
       [](const RtspMessage& r) { return Status(r, 401, "WWW-Authenticate: Basic realm=\"x\"\r\n"); }, "",
       AVERROR_HTTP_UNAUTHORIZED},
      {"login refused", [](const RtspMessage& r) { return Status(r, 401, "WWW-Authenticate: Basic realm=\"x\"\r\n"); },
       "u:bad@", AVERROR_HTTP_UNAUTHORIZED},
      {"forbidden", [](const RtspMessage& r) { return Status(r, 403); }, "", AVERROR_HTTP_FORBIDDEN},
      {"bad request", [](const RtspMessage& r) { return Status(r, 400); }, "", AVERROR_HTTP_BAD_REQUEST},
      {"other 4xx", [](const RtspMessage& r) { return Status(r, 454); }, "", AVERROR_HTTP_OTHER_4XX},
      {"server error", [](const RtspMessage& r) { return Status(r, 503); }, "", AVERROR_HTTP_SERVER_ERROR},
      {"closed after OPTIONS", [](const RtspMessage& r) { return r.method == "OPTIONS" ? Ok(r) : std::string(); }, "",
       AVERROR_EOF},
      {"redirect", [](const RtspMessage& r) { return Status(r, 302, "Location: rtsp://127.0.0.1:1/x\r\n"); }, "",
       RtspConnection::kUseDemuxer},
      {"server of its own dialect", [](const RtspMessage& r) { return Ok(r, "RealChallenge1: abc\r\n"); }, "",
       RtspConnection::kUseDemuxer},
      {"feedback profile", [&](const RtspMessage& r) { return Ok(r, "", r.method == "DESCRIBE" ? avpf : ""); }, "",
       RtspConnection::kUseDemuxer},
      {"media sharing a payload type",
       [&](const RtspMessage& r) { return Ok(r, "", r.method == "DESCRIBE" ? samePt : ""); }, "",
       RtspConnection::kUseDemuxer},
      {"description without media",
       [&](const RtspMessage& r) { return Ok(r, "", r.method == "DESCRIBE" ? "v=0\r\n" : ""); }, "",
       RtspConnection::kUseDemuxer},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.reply);
    RtspConnection conn(AVIOInterruptCB{nullptr, nullptr});
    EXPECT_EQ(conn.Describe(server.Url(c.login), true, true), c.want) << c.name;
    if (std::string(c.name) == "login refused") {
      int describes = 0, options = 0;
      for (const RtspMessage& m : server.Requests()) (m.method == "OPTIONS" ? options : describes)++;
      EXPECT_EQ(options, 2) << "one answer to the challenge, none to the refusal";
    }
  }
}

TEST(RtspConnection, SetupAndPlayRefusals) {
  struct Case {
    const char* name;
    std::function<std::string(const RtspMessage&)> setupReply;
    int wantSetup;
  };
  const std::vector<Case> cases = {
      {"no TCP", [](const RtspMessage& r) { return Status(r, 461); }, AVERROR(EPROTONOSUPPORT)},
      {"refused", [](const RtspMessage& r) { return Status(r, 404); }, AVERROR_HTTP_NOT_FOUND},
      {"another transport",
       [](const RtspMessage& r) { return Ok(r, "Transport: RTP/AVP;unicast;server_port=6000-6001\r\nSession: a\r\n"); },
       RtspConnection::kUseDemuxer},
  };
  for (const Case& c : cases) {
    ScriptedServer server([&](const RtspMessage& r) {
      if (r.method == "DESCRIBE") return Ok(r, "", "v=0\r\nm=video 0 RTP/AVP 96\r\n");
      if (r.method == "SETUP") return c.setupReply(r);
      return Ok(r);
    });
    RtspConnection conn(AVIOInterruptCB{nullptr, nullptr});
    ASSERT_EQ(conn.Describe(server.Url(), true, false), 0) << c.name;
    EXPECT_EQ(conn.Setup(), c.wantSetup) << c.name;
  }
  ScriptedServer server([](const RtspMessage& r) {
    if (r.method == "DESCRIBE") return Ok(r, "", "v=0\r\nm=video 0 RTP/AVP 96\r\n");
    if (r.method == "SETUP") return Ok(r, "Transport: RTP/AVP/TCP;interleaved=0-1\r\nSession: a\r\n");
    if (r.method == "PLAY") return Status(r, 455);
    return Ok(r);
  });
  RtspConnection conn(AVIOInterruptCB{nullptr, nullptr});
  ASSERT_EQ(conn.Describe(server.Url(), true, false), 0);
  ASSERT_EQ(conn.Setup(), 0);
  EXPECT_EQ(conn.Play(), AVERROR_HTTP_OTHER_4XX);
  conn.Teardown();
  // The TEARDOWN went to the aggregate URL with the session.
  for (int i = 0; i < 100 && server.Requests().size() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<RtspMessage> requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[4].method, "TEARDOWN");
  EXPECT_EQ(requests[4].Header("Session").value_or(""), "a");
}

// An RTP packet of payload type 96 with its sequence number, time stamp and marker bit.
std::string VideoRtp(uint16_t seq, uint32_t ts, bool marker, const std::string& payload) {
  std::string p = {'\x80', static_cast<char>(marker ? 0xE0 : 0x60), static_cast<char>(seq >> 8), static_cast<char>(seq),
                   static_cast<char>(ts >> 24), static_cast<char>(ts >> 16), static_cast<char>(ts >> 8),
                   static_cast<char>(ts), 0x11, 0x22, 0x33, 0x44};
  return p + payload;
}

const std::string kMarkedSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LADdoFB+wFqDAwNSgAAAMACAAAAwGUeKFV,aM48gA==\r\n"
    "a=control:trackID=1\r\n";

// The pictures a session over the client's own connection hands the host while a server of the
// description sends `stream` (the interleaved bytes after the reply to PLAY) and then nothing:
// once `count` of them came, or one equal to `last`, or after 5 s. `beforeStart` goes right after
// the reply to PLAY, and the host starts the session pauseMs after Open; `stream` follows Start.
std::vector<std::string> PicturesOverTcp(const std::string& sdp, const std::string& stream, size_t count,
                                         const std::string& last = "", const std::string& beforeStart = "",
                                         int pauseMs = 0) {
  std::atomic<bool> started{false}, done{false};
  ScriptedServer server(
      [&](const RtspMessage& r) {
        if (r.method == "DESCRIBE") return Ok(r, "", sdp);
        if (r.method == "SETUP") return Ok(r, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: s1\r\n");
        return Ok(r);
      },
      [&](ScriptedServer&, int fd) {
        SendAll(fd, beforeStart);
        for (int i = 0; i < 1000 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        SendAll(fd, stream);
        for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      });
  struct Host {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> pictures;
  } host;
  RtspSession session;
  session.SetupAudio(false);
  session.SetExtDataCallback([](void* ctx, CODEC_TYPE, ULONG, ULONG, ULONG, LONG length, int, int, int, char* data) {
    auto* h = static_cast<Host*>(ctx);
    std::lock_guard<std::mutex> g(h->lock);
    h->pictures.emplace_back(data, static_cast<size_t>(length));
    h->changed.notify_all();
  });
  EXPECT_EQ(session.Open(&host, 1, 0, server.Url().c_str(), "", "", RTSP_TRANSPORT_TCP), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  EXPECT_EQ(session.Start([](void*, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {}, [](void*, int) {}), 0);
  started = true;
  std::vector<std::string> pictures;
  {
    // While the server sends nothing more: only the mark can have ended the last picture.
    std::unique_lock<std::mutex> lk(host.lock);
    host.changed.wait_for(lk, std::chrono::seconds(5), [&] {
      return host.pictures.size() >= count || (!last.empty() && !host.pictures.empty() && host.pictures.back() == last);
    });
    pictures = host.pictures;
  }
  done = true;
  session.Stop();
  return pictures;
}

// A picture reaches the host when the packet that the sender marked as its last arrives (the RTP
// marker bit, RFC 6184), not only when the next picture begins: the first picture of a stream
// waited a whole frame interval, every later one as long. Each case sends its packets and then
// nothing while the host waits; a sender that marks every slice is believed only until a slice
// shows the picture went on.
TEST(RtspSession, APictureGoesOnAtThePacketMarkedItsLast) {
  const std::string sc("\0\0\0\1", 4);
  const std::string first = "\x41\x9A" + std::string(600, 'a');   // P slice, first_mb_in_slice 0
  const std::string second = "\x41\x5A" + std::string(600, 'b');  // a later slice of the same picture
  const std::string third = "\x41\x9A" + std::string(300, 'c');
  struct Case {
    const char* name;
    std::vector<std::string> packets;
    std::vector<std::string> want;  // the pictures the host gets, in order
  };
  const std::vector<Case> cases = {
      {"one packet", {VideoRtp(1, 3600, true, first)}, {sc + first}},
      {"a fragmented unit",
       {VideoRtp(1, 3600, false, "\x5C\x81" + first.substr(1, 200)),
        VideoRtp(2, 3600, false, "\x5C\x01" + first.substr(201, 200)),
        VideoRtp(3, 3600, true, "\x5C\x41" + first.substr(401))},
       {sc + first}},
      {"two slices", {VideoRtp(1, 3600, false, first), VideoRtp(2, 3600, true, second)}, {sc + first + sc + second}},
      {"every slice marked",
       {VideoRtp(1, 3600, true, first), VideoRtp(2, 3600, true, second), VideoRtp(3, 7200, true, first),
        VideoRtp(4, 7200, true, second), VideoRtp(5, 10800, true, third)},
       {sc + first, sc + second, sc + first + sc + second}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stream;
    for (const std::string& p : c.packets) stream += Frame(0, p);
    EXPECT_EQ(PicturesOverTcp(kMarkedSdp, stream, c.want.size()), c.want);
  }
}

// A picture whose packets have a gap in their sequence numbers cannot be decoded and does not
// reach the host: packets lost at the end, in the middle or at the start of a picture, or
// swallowed by a burst of garbage in the interleaved stream (its bytes begin a frame on a channel
// nobody set up, whose length runs over the packets after it). The pictures around it arrive
// whole, the sender's mark is believed still, and numbers that wrap around or packets of another
// payload type make no gap.
TEST(RtspSession, APictureWithAGapInItsPacketsIsDropped) {
  const std::string sc("\0\0\0\1", 4);
  // Pictures of one P slice each (first_mb_in_slice 0), told apart by their bytes.
  auto slice = [](char tag) { return "\x41\x9A" + std::string(600, tag); };
  const std::string later = "\x41\x5A" + std::string(300, 's');  // a later slice of a picture
  // A picture's slice in three fragments (FU-A), sequence numbers from seq, the last one marked.
  auto fragments = [](uint16_t seq, uint32_t ts, const std::string& unit) {
    return std::vector<std::string>{VideoRtp(seq, ts, false, "\x5C\x81" + unit.substr(1, 200)),
                                    VideoRtp(static_cast<uint16_t>(seq + 1), ts, false, "\x5C\x01" + unit.substr(201, 200)),
                                    VideoRtp(static_cast<uint16_t>(seq + 2), ts, true, "\x5C\x41" + unit.substr(401))};
  };
  // Non-letter bytes, then a frame header on channel 9 whose length covers the frames that follow.
  auto burst = [](const std::vector<std::string>& swallowed) {
    size_t length = 0;
    for (const std::string& p : swallowed) length += Frame(0, p).size();
    return std::string("\x01\x02\x7F\x80\x9B", 5) + "$\x09" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF);
  };
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> want;
  };
  auto framed = [](const std::vector<std::string>& packets) {
    std::string out;
    for (const std::string& p : packets) out += Frame(0, p);
    return out;
  };
  const auto a = fragments(1, 3600, slice('a')), b = fragments(4, 7200, slice('b')), c = fragments(7, 10800, slice('c'));
  std::vector<Case> cases = {
      {"a fragment lost in the middle", framed(a) + framed({b[0], b[2]}) + framed(c), {sc + slice('a'), sc + slice('c')}},
      {"the marked last fragment lost", framed(a) + framed({b[0], b[1]}) + framed(c), {sc + slice('a'), sc + slice('c')}},
      {"the first fragment lost", framed(a) + framed({b[1], b[2]}) + framed(c), {sc + slice('a'), sc + slice('c')}},
      {"the first slice lost, a later one came",
       framed(a) + framed({VideoRtp(5, 7200, true, later)}) + framed(fragments(6, 10800, slice('c'))),
       {sc + slice('a'), sc + slice('c')}},
      {"garbage swallows a fragment", framed(a) + framed({b[0]}) + burst({b[1]}) + framed({b[1], b[2]}) + framed(c),
       {sc + slice('a'), sc + slice('c')}},
      {"sequence numbers wrap around",
       framed(fragments(65534, 3600, slice('a'))) + framed(fragments(1, 7200, slice('b'))),
       {sc + slice('a'), sc + slice('b')}},
      {"a packet of another payload type between two pictures",
       framed(a) + framed({Rtp(97, "other")}) + framed(b), {sc + slice('a'), sc + slice('b')}},
  };
  // Five bursts, each into the middle of one of seven pictures.
  Case bursts{"five bursts of garbage", "", {}};
  for (uint16_t i = 0; i < 7; ++i) {
    const auto p = fragments(static_cast<uint16_t>(1 + 3 * i), 3600u * (i + 1), slice(static_cast<char>('d' + i)));
    bursts.stream += i >= 1 && i <= 5 ? framed({p[0]}) + burst({p[1]}) + framed({p[1], p[2]}) : framed(p);
    if (i == 0 || i == 6) bursts.want.push_back(sc + slice(static_cast<char>('d' + i)));
  }
  cases.push_back(bursts);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The last picture comes last: once it is there, so is every damaged one handed on.
    const std::vector<std::string> got = PicturesOverTcp(kMarkedSdp, k.stream, SIZE_MAX, k.want.back());
    size_t whole = 0;
    for (const std::string& p : got) whole += std::find(k.want.begin(), k.want.end(), p) != k.want.end();
    std::printf("[ measured ] %s: %zu pictures, %zu not sent whole\n", k.name, got.size(), got.size() - whole);
    EXPECT_EQ(got, k.want);
  }
}

// A picture read and not handed on leaves the pictures after it without the one they refer to, so
// the host's video goes on only from the next key picture. Each camera sends a key picture and two
// others that refer to it before the host starts the session: read in Open to learn the size its
// description left out, or by the session while the host had not started. After Start come two
// more of that kind, the next key picture and one after it. The host, which began with the
// pictures that had lost their key picture (2 of 4 runs of 16 objects, for about 2 s), gets the
// second key picture first.
TEST(RtspSession, AfterAPictureNotHandedOnTheVideoGoesOnFromAKeyPicture) {
  const std::string sc("\0\0\0\1", 4);
  const std::string sps("\x67\x42\xc0\x0d\xda\x05\x07\xec\x05\xa8\x30\x30\x35\x28\x00\x00\x03\x00\x08\x00\x00\x03\x01"
                        "\x94\x78\xa1\x55",
                        27);
  const std::string pps("\x68\xce\x3c\x80", 4);
  // An IDR and a P slice, each a whole picture (first_mb_in_slice 0), told apart by their bytes.
  auto key = [](char tag) { return "\x65\x88" + std::string(600, tag); };
  auto other = [](char tag) { return "\x41\x9A" + std::string(600, tag); };
  uint16_t seq = 1;
  uint32_t ts = 0;
  // A picture of the units given, one packet each, the last one marked.
  auto picture = [&](const std::vector<std::string>& units) {
    ts += 3600;
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) out += Frame(0, VideoRtp(seq++, ts, i + 1 == units.size(), units[i]));
    return out;
  };
  const std::string before = picture({sps, pps, key('a')}) + picture({other('b')}) + picture({other('c')});
  const std::string after =
      picture({other('d')}) + picture({other('e')}) + picture({sps, pps, key('f')}) + picture({other('g')});
  const std::vector<std::string> want = {sc + sps + sc + pps + sc + key('f'), sc + other('g')};
  const std::string undescribed =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\na=control:*\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\na=control:trackID=1\r\n";
  struct Case {
    const char* name;
    std::string sdp;
    int pauseMs;  // between Open and Start
  };
  const Case cases[] = {
      {"the key picture read in Open to learn the size", undescribed, 0},
      // Read by the session's thread at once over loopback: the pause is ample.
      {"the key picture sent between Open and Start", kMarkedSdp, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> got = PicturesOverTcp(c.sdp, after, want.size(), want.back(), before, c.pauseMs);
    std::printf("[ measured ] %s: %zu pictures before the key picture\n", c.name,
                std::find(got.begin(), got.end(), want.front()) - got.begin());
    EXPECT_EQ(got, want);
  }
}

// A stream lost whose URL the status callback then takes away (a driver that finds the stream
// anew from its status empties the client's URLs after a reopen that failed) is still lost: the
// client, with nothing to connect to, reports the loss again after its pause (82), where it tried
// no URL at all and reported a client error (80, "no usable URL").
TEST(RtspSession, ALostStreamLeftWithoutAUrlIsReportedLostAgain) {
  std::atomic<int> connections{0};
  ScriptedServer server(
      [&](const RtspMessage& r) {
        if (r.method == "DESCRIBE") return Ok(r, "", kMarkedSdp);
        if (r.method == "SETUP") return Ok(r, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: s1\r\n");
        return Ok(r);
      },
      [&](ScriptedServer&, int) { ++connections; });  // the stream ends as soon as it plays
  struct Host {
    RtspSession* session = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> codes;
  } host;
  RtspSession session;
  host.session = &session;
  session.SetupAudio(false);
  ASSERT_EQ(session.Open(&host, 1, 0, server.Url().c_str(), "", "", RTSP_TRANSPORT_TCP), 0);
  session.Start([](void*, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {},
                [](void* ctx, int code) {
                  auto* h = static_cast<Host*>(ctx);
                  std::lock_guard<std::mutex> g(h->lock);
                  h->codes.push_back(code);
                  if (h->codes.size() == 1) h->session->SetUrl("", -1);
                  h->changed.notify_all();
                });
  std::vector<int> codes;
  {
    std::unique_lock<std::mutex> lk(host.lock);
    host.changed.wait_for(lk, std::chrono::seconds(10), [&] { return host.codes.size() >= 3; });
    codes = host.codes;
  }
  session.Stop();
  EXPECT_EQ(codes, (std::vector<int>{82, 82, 82}));
  EXPECT_EQ(connections.load(), 1) << "a connection without a URL";
}

// Where the server is and how long it may take. A name is looked up for IPv4 within the limit, the
// interrupt looked at meanwhile; a host without an IPv4 address goes back to the demuxer (which
// looks names up for IPv6 too); a refusing or silent server gives the demuxer's errors, a silent
// one after the same 4 s without progress, or at once when the interrupt fires.
TEST(RtspConnection, HostsLookupsAndSilentServers) {
  // The unanswered lookups are let go at the end (their threads may outlive the cases).
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  platform::SetNameLookupForTesting([released](const std::string& name) -> std::optional<in_addr> {
    if (name == "camera.test") return in_addr{htonl(INADDR_LOOPBACK)};
    if (name == "unanswered.test") released.wait();
    return std::nullopt;  // unknown, or known for IPv6 only
  });
  ScriptedServer server([](const RtspMessage& r) {
    return Ok(r, "", r.method == "DESCRIBE" ? "v=0\r\nm=video 0 RTP/AVP 96\r\n" : "");
  });
  // Bound but not listening: a connection is refused. Listening but never accepting: the
  // connection is made and nothing is ever answered.
  auto loopbackSocket = [](bool listening, int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && ::listen(fd, 4) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "no loopback socket";
    *port = ntohs(a.sin_port);
    return fd;
  };
  int refusingPort = 0, silentPort = 0;
  const int refusing = loopbackSocket(false, &refusingPort);
  const int silent = loopbackSocket(true, &silentPort);
  auto at = [](const std::string& host, int port) { return "rtsp://" + host + ":" + std::to_string(port) + "/live"; };

  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    std::string url;
    int interruptAfterMs;  // -1: never
    int want;
    int atLeastMs;  // how long it must have waited
  };
  const std::vector<Case> cases = {
      {"a name", server.Url("", "camera.test"), -1, 0, 0},
      {"an IPv6 address", at("[::1]", silentPort), -1, RtspConnection::kUseDemuxer, 0},
      {"a name without an IPv4 address", at("v6only.test", silentPort), -1, RtspConnection::kUseDemuxer, 0},
      {"an unanswered lookup, interrupted", at("unanswered.test", silentPort), 300, AVERROR_EXIT, 300},
      {"an unanswered lookup", at("unanswered.test", silentPort), -1, AVERROR(ETIMEDOUT), 4000},
      {"a refused connection", at("127.0.0.1", refusingPort), -1, AVERROR(ECONNREFUSED), 0},
      {"a silent server, interrupted", at("127.0.0.1", silentPort), 300, AVERROR_EXIT, 300},
      {"a silent server", at("127.0.0.1", silentPort), -1, AVERROR(ETIMEDOUT), 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clock::time_point interruptAt =
        c.interruptAfterMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(c.interruptAfterMs);
    auto interrupt = [](void* opaque) { return Clock::now() >= *static_cast<Clock::time_point*>(opaque) ? 1 : 0; };
    const Clock::time_point start = Clock::now();
    RtspConnection conn(AVIOInterruptCB{interrupt, &interruptAt});
    EXPECT_EQ(conn.Describe(c.url, true, false), c.want);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), c.atLeastMs);
  }
  release.set_value();
  platform::SetNameLookupForTesting(nullptr);
  ::close(refusing);
  ::close(silent);
}

}  // namespace
}  // namespace rtsp_client
