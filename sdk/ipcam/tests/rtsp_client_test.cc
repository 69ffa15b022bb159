// The library's RTSP client against a scripted RTSP camera: the request bytes, the session
// identifier cut at ";timeout", the RTCP answer, a sequence gap that waits for the next key
// frame, interleaved audio, bad packets, and the TEARDOWN reusing the last CSeq; over UDP the
// client ports, the receiver reports on the RTCP ports and an audio gap that drops one packet.
#include "rtsp_client.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cam_socket.h"
#include "netdev_test/scripted_tcp_server.h"
#include "platform/udp_loopback.h"
#include "rtsp_parse.h"
#include "sdk_settings.h"
#include "test_timeouts.h"

namespace {

using netdev_test::ScriptedTcpServer;
using netdev_test::TcpConnection;

std::string Interleaved(int channel, uint16_t seq, bool marker, const std::string& payload, int csrc = 0,
                        int lengthCut = 0) {
  std::string rtp = {static_cast<char>(0x80 | csrc), static_cast<char>((marker ? 0x80 : 0) | 96),
                     static_cast<char>(seq >> 8), static_cast<char>(seq), 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
  rtp += payload;
  const size_t length = rtp.size() - static_cast<size_t>(lengthCut);
  return std::string{'$', static_cast<char>(channel), static_cast<char>(length >> 8), static_cast<char>(length)} +
         rtp.substr(0, length);
}

std::string Rtp(uint16_t seq, bool marker, const std::string& payload, int csrc = 0) {
  return Interleaved(0, seq, marker, payload, csrc).substr(4);
}

std::string Code(uint8_t c, size_t body = 6) {
  return std::string("\x00\x00\x01", 3) + static_cast<char>(c) + std::string(body, '\x42');
}

struct Script {
  std::mutex lock;
  std::vector<std::string> requests;
  std::string rtcpAnswer;
  std::string media;  // sent after the PLAY reply
  bool Next(TcpConnection& c, std::string* out) {
    if (!c.ReceiveUntil("\r\n\r\n", out)) return false;
    std::lock_guard<std::mutex> g(lock);
    requests.push_back(*out);
    return true;
  }
};

const char kSdp[] =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=live\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:trackID=1\r\n"
    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=2\r\n";

void RunCamera(Script& s, TcpConnection& c) {
  std::string r;
  if (!s.Next(c, &r)) return;  // DESCRIBE
  c.Send("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\nContent-Length: " +
         std::to_string(sizeof kSdp - 1) + "\r\n\r\n" + kSdp);
  if (!s.Next(c, &r)) return;  // SETUP video
  c.Send("RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: ABC123;timeout=60\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n");
  if (!s.Next(c, &r)) return;  // SETUP audio
  c.Send("RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: ABC123;timeout=60\r\n\r\n");
  if (!s.Next(c, &r)) return;  // PLAY
  c.Send("RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: ABC123\r\n\r\n");
  // The camera's sender report on channel 1 asks for one receiver report.
  c.Send(std::string("$\x01\x00\x1C\x80\xC8\x00\x06", 8) + std::string(24, '\x01'));
  std::string prefix;
  if (c.Receive(4, &prefix) && prefix[0] == '$' && prefix[1] == 1) {
    std::string block;
    c.Receive(static_cast<size_t>(static_cast<uint8_t>(prefix[3])), &block);
    std::lock_guard<std::mutex> g(s.lock);
    s.rtcpAnswer = prefix + block;
  }
  c.Send(s.media);
  if (!s.Next(c, &r)) return;  // TEARDOWN
  c.Send("RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n");
  c.WaitForDrop(5000);
}

struct SeenRtspFrame {
  uint32_t kind;
  std::string data;
};

void Sink(CCamRecord* c, CamFrameRecord* r) {
  static_cast<std::vector<SeenRtspFrame>*>(c->m_pFrameContext.load())->push_back({r->kind, std::string(reinterpret_cast<char*>(r->data), r->Length())});
  FreeFrameRecord(r);
}

// An RTSP camera at rtsp://127.0.0.1:<port>/live whose frames go to *seen.
void Prepare(CCamRecord& camera, int port, std::vector<SeenRtspFrame>* seen) {
  camera.m_bVideoRun = true;
  camera.m_nCameraType = 5;
  camera.m_nRtspPort = port;
  std::strcpy(camera.m_szStreamPath[0], "live");
  camera.m_pfnFrameSink = Sink;
  camera.m_pFrameContext = seen;
}

class RtspClient : public ::testing::Test {
 protected:
  ScopedTimeouts timeouts{1500};
};

TEST_F(RtspClient, ScriptedCameraSessionOverTcp) {
  Script script;
  const std::string key = Code(0xB0) + Code(0x00) + Code(0x20) + Code(0xB6);
  // K1 P1, then a gap: P2 P3 are dropped until K2; a packet with more CSRC words than it holds and
  // one whose length cuts the header are dropped too; audio on channel 2.
  script.media = Interleaved(0, 10, true, key) + Interleaved(0, 11, true, Code(0xB6, 8)) +
                 Interleaved(0, 14, true, Code(0xB6, 9)) + Interleaved(0, 15, true, Code(0xB6, 10)) +
                 Interleaved(0, 16, false, "", 15) + Interleaved(0, 17, true, key + Code(0xB6, 11)) +
                 Interleaved(2, 500, false, "audio") + Interleaved(0, 18, true, Code(0xB6, 12)) +
                 Interleaved(3, 1, false, "rtcp-audio");
  ScriptedTcpServer server([&](TcpConnection& c) { RunCamera(script, c); });
  CCamRecord camera("127.0.0.1", 80, "admin", "pw", 9);
  std::vector<SeenRtspFrame> seen;
  Prepare(camera, server.Port(), &seen);
  ASSERT_EQ(OpenRtsp(&camera, 0), 0);
  EXPECT_STREQ(camera.m_szRtspSession, "ABC123");
  std::vector<int> results;
  for (int i = 0; i < 10; ++i) results.push_back(ReadRtspVideo(&camera));
  EXPECT_EQ(results, std::vector<int>(10, 0));
  CloseRtspStreams(&camera);
  EXPECT_EQ(camera.m_sockRtsp, INVALID_SOCKET);

  std::vector<uint32_t> kinds;
  for (const SeenRtspFrame& f : seen) kinds.push_back(f.kind);
  // Stream information and K1; the gap before P2 drops P1 (cut when P2 came), P2 and P3 until K2
  // (whose information is unchanged); the audio, and the P frame after K2 once P4 ends it.
  EXPECT_EQ(kinds, (std::vector<uint32_t>{7, 2, 2, 5, 3})) << ::testing::PrintToString(kinds);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].data, key);
  EXPECT_EQ(seen[2].data, key);
  EXPECT_EQ(seen[3].data, "audio");
  EXPECT_EQ(seen[4].data, Code(0xB6, 11));

  std::lock_guard<std::mutex> g(script.lock);
  ASSERT_EQ(script.requests.size(), 5u);
  EXPECT_EQ(script.requests[0], "DESCRIBE rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  EXPECT_EQ(script.requests[1],
            "SETUP rtsp://127.0.0.1/live/trackID=1 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0\r\n\r\n");
  EXPECT_EQ(script.requests[2],
            "SETUP rtsp://127.0.0.1/live/trackID=2 RTSP/1.0\r\nSession: ABC123\r\nCSeq: 3\r\nTransport: "
            "RTP/AVP/TCP;unicast;interleaved=2\r\n\r\n");
  EXPECT_EQ(script.requests[3], "PLAY rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 4\r\nSession: ABC123\r\n\r\n");
  EXPECT_EQ(script.requests[4], "TEARDOWN rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 4\r\nSession: ABC123\r\n\r\n");
  ASSERT_GE(script.rtcpAnswer.size(), 12u);
  EXPECT_EQ(script.rtcpAnswer.substr(4, 4), std::string("\x81\xC9\x00\x07", 4));
  EXPECT_EQ(static_cast<uint8_t>(script.rtcpAnswer[3]) + 4u, script.rtcpAnswer.size());
}

// The camera's UDP ports: RTP on an even-or-odd port P and its RTCP on P + 1, both on loopback.
struct UdpPair {
  int rtp = -1, rtcp = -1;
  UdpPair() {
    for (int attempt = 0; attempt < 64 && rtcp < 0; ++attempt) {
      platform::CloseFd(rtp);
      rtp = platform::UdpBindLoopback(0);
      const uint16_t port = platform::LocalPort(rtp);
      if (port > 0 && port < 65535) rtcp = platform::UdpBindLoopback(static_cast<uint16_t>(port + 1));
    }
  }
  ~UdpPair() {
    platform::CloseFd(rtp);
    platform::CloseFd(rtcp);
  }
  int Port() const { return platform::LocalPort(rtp); }
  void SendTo(int clientPort, const std::string& packet) const {
    const sockaddr_in to = platform::LoopbackAddress(static_cast<uint16_t>(clientPort));
    ASSERT_EQ(sendto(rtp, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(packet.size()));
  }
  // The datagrams that reached the RTCP port within timeoutMs of the last.
  std::vector<std::string> Reports(int timeoutMs) const {
    std::vector<std::string> out;
    char buf[2048];
    while (platform::WaitReadableOrWoken(rtcp, -1, static_cast<uint32_t>(timeoutMs)) == 1) {
      const ssize_t n = platform::UdpReceive(rtcp, buf, sizeof buf, false);
      if (n < 0) break;
      out.emplace_back(buf, static_cast<size_t>(n));
      timeoutMs = 200;
    }
    return out;
  }
};

TEST_F(RtspClient, ScriptedCameraSessionOverUdp) {
  Script script;
  UdpPair video, audio;
  ASSERT_GE(video.rtcp, 0);
  ASSERT_GE(audio.rtcp, 0);
  ScriptedTcpServer server([&](TcpConnection& c) {
    std::string r;
    if (!script.Next(c, &r)) return;  // DESCRIBE
    c.Send("RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/sdp\r\nContent-Length: " +
           std::to_string(sizeof kSdp - 1) + "\r\n\r\n" + kSdp);
    if (!script.Next(c, &r)) return;  // SETUP video
    c.Send("RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: UDP77;timeout=60\r\nTransport: RTP/AVP;unicast;server_port=" +
           std::to_string(video.Port()) + "-" + std::to_string(video.Port() + 1) + "\r\n\r\n");
    if (!script.Next(c, &r)) return;  // SETUP audio
    c.Send("RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: UDP77\r\nTransport: RTP/AVP;unicast;server_port=" +
           std::to_string(audio.Port()) + "-" + std::to_string(audio.Port() + 1) + "\r\n\r\n");
    if (!script.Next(c, &r)) return;  // PLAY
    c.Send("RTSP/1.0 200 OK\r\nCSeq: 4\r\nSession: UDP77\r\n\r\n");
    if (!script.Next(c, &r)) return;  // TEARDOWN
    c.Send("RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n");
    c.WaitForDrop(5000);
  });
  CCamRecord camera("127.0.0.1", 80, "admin", "pw", 9);
  camera.m_bRtpOverUdp = true;
  std::vector<SeenRtspFrame> seen;
  Prepare(camera, server.Port(), &seen);
  ASSERT_EQ(OpenRtsp(&camera, 0), 0);
  EXPECT_STREQ(camera.m_szRtspSession, "UDP77");
  const int base = camera.m_nClientRtpPort;
  ASSERT_GT(base, 0);
  EXPECT_EQ(camera.m_nVideoPort, video.Port());
  EXPECT_EQ(camera.m_nAudioPort, audio.Port());

  // K1 P1, a gap: P2 P3 wait for K2; a datagram with more CSRC words than it holds is dropped.
  const std::string key = Code(0xB0) + Code(0x00) + Code(0x20) + Code(0xB6);
  for (const std::string& p : {Rtp(10, true, key), Rtp(11, true, Code(0xB6, 8)), Rtp(14, true, Code(0xB6, 9)),
                               Rtp(15, true, Code(0xB6, 10)), Rtp(16, true, "x", 15),
                               Rtp(17, true, key + Code(0xB6, 11)), Rtp(18, true, Code(0xB6, 12))})
    video.SendTo(base, p);
  std::vector<int> results;
  for (int i = 0; i < 7; ++i) results.push_back(ReadRtspVideo(&camera));
  EXPECT_EQ(results, std::vector<int>(7, 0));
  // Audio 500 501, then 503 after a gap: that one packet is left out, 504 comes through.
  for (uint16_t seq : {500, 501, 503, 504}) audio.SendTo(base + 2, Rtp(seq, false, "a" + std::to_string(seq)));
  results.clear();
  for (int i = 0; i < 4; ++i) results.push_back(ReadRtspAudio(&camera));
  EXPECT_EQ(results, std::vector<int>(4, 0));
  // Nothing more comes: the read times out.
  EXPECT_EQ(ReadRtspAudio(&camera), -9);

  // Each RTCP port got the receiver report (one at the first packet, another only after a
  // receive time-out's worth of time).
  for (const UdpPair* pair : {&video, &audio}) {
    const std::vector<std::string> reports = pair->Reports(5000);
    ASSERT_GE(reports.size(), 1u);
    for (const std::string& rr : reports) {
      ASSERT_EQ(rr.size(), 32u);
      EXPECT_EQ(rr.substr(0, 4), std::string("\x81\xC9\x00\x07", 4));
    }
  }
  CloseRtspStreams(&camera);
  EXPECT_EQ(camera.m_sockVideo, INVALID_SOCKET);
  EXPECT_EQ(camera.m_sockAudioRtcp, INVALID_SOCKET);

  std::vector<uint32_t> kinds;
  for (const SeenRtspFrame& f : seen) kinds.push_back(f.kind);
  EXPECT_EQ(kinds, (std::vector<uint32_t>{7, 2, 2, 3, 5, 5, 5})) << ::testing::PrintToString(kinds);
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[1].data, key);
  EXPECT_EQ(seen[2].data, key);
  EXPECT_EQ(seen[3].data, Code(0xB6, 11));
  EXPECT_EQ(seen[4].data, "a500");
  EXPECT_EQ(seen[5].data, "a501");
  EXPECT_EQ(seen[6].data, "a504");

  std::lock_guard<std::mutex> g(script.lock);
  ASSERT_EQ(script.requests.size(), 5u);
  EXPECT_EQ(script.requests[1], "SETUP rtsp://127.0.0.1/live/trackID=1 RTSP/1.0\r\nCSeq: 2\r\nTransport: "
                                "RTP/AVP/UDP;unicast;client_port=" + std::to_string(base) + "\r\n\r\n");
  EXPECT_EQ(script.requests[2], "SETUP rtsp://127.0.0.1/live/trackID=2 RTSP/1.0\r\nCSeq: 3\r\nSession: UDP77\r\n"
                                "Transport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(base + 2) + "-" +
                                std::to_string(base + 3) + "\r\n\r\n");
  EXPECT_EQ(script.requests[4], "TEARDOWN rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 4\r\nSession: UDP77\r\n\r\n");
}

TEST_F(RtspClient, RefusedStepsFail) {
  struct Case {
    const char* name;
    std::string describeReply;
  } cases[] = {
      {"401 is a plain failure", "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n"},
      {"SDP without video", "RTSP/1.0 200 OK\r\nContent-Length: 20\r\n\r\nm=audio 0 RTP/AVP 0\r\n"},
      {"control too long", "RTSP/1.0 200 OK\r\nContent-Length: 99\r\n\r\nm=video 0 RTP/AVP 26\r\na=control:" +
                               std::string(99 - 33, 'c') + "\r\n"},
  };
  for (const Case& c : cases) {
    ScriptedTcpServer server([&](TcpConnection& conn) {
      std::string r;
      if (conn.ReceiveUntil("\r\n\r\n", &r)) conn.Send(c.describeReply);
      conn.WaitForDrop(3000);
    });
    CCamRecord camera("127.0.0.1", 80, "", "", 9);
    camera.m_bVideoRun = true;
    camera.m_nRtspPort = server.Port();
    EXPECT_EQ(OpenRtsp(&camera, 0), -8) << c.name;
    EXPECT_EQ(camera.m_sockRtsp, INVALID_SOCKET) << c.name;
  }
}

}  // namespace
