// The Apexx session texts and replies: request texts byte for byte, control replies (busy, session,
// codecs), identification pages and discovery answers, with truncated, oversized and malformed
// input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apexx_discovery.h"
#include "apexx_session.h"

namespace apexx {
namespace {

// The GET and PLAY texts are compared whole, which pins header order, spacing and the empty line
// at the end. A change to any of these in the builders has to be made here too.
TEST(ApexxSession, RequestTexts) {
  EXPECT_EQ(GetRequest("GET /Stream/Video?Session=7 HTTP/1.0", "127.0.0.1", "YWRtaW46dm9ydGU="),
            std::string("GET /Stream/Video?Session=7 HTTP/1.0\r\nAccept: */*\r\nUser-Agent: ") + kUserAgent +
                "\r\nHost: 127.0.0.1\r\nAuthorization: Basic YWRtaW46dm9ydGU=\r\n\r\n");
  // Written out by hand so that the expected Content-Length comes from this literal and not from
  // the function under test.
  const std::string body = "PLAY rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 1\r\nSession: 4711\r\nRange: npt=0.000-\r\n\r\n";
  EXPECT_EQ(ControlPost("PLAY", kUserAgent, "127.0.0.1", "QQ==", 1, 4711),
            std::string("POST /Stream/Control HTTP/1.0\r\nAccept: */*\r\nUser-Agent: ") + kUserAgent +
                "\r\nHost: 127.0.0.1\r\nAuthorization: Basic QQ==\r\nContent-Type: application/x-rtsp-tunnelled\r\n"
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  // Only fragments are checked for TEARDOWN: the agent is the one passed in, and the body starts
  // right after the head's empty line.
  const std::string teardown = ControlPost("TEARDOWN", kPlayerAgent, "h", "a", 2, 3);
  EXPECT_NE(teardown.find("\r\nUser-Agent: Apexx Player\r\n"), std::string::npos);
  EXPECT_NE(teardown.find("\r\n\r\nTEARDOWN rtsp://h/live RTSP/1.0\r\nCSeq: 2\r\nSession: 3\r\n"), std::string::npos);
}

// Each row pairs a reply with all four parsed fields, nullopt meaning the field stays unset. The
// busy row holds "Session: 9" yet expects no session, because a session is read only beside " 200
// ". In the G.726 row the scanned name is "G.726-32", which is not PCMU, so the codec comes from
// the fallback search. The oversized row sends 300 letters at a 64-byte buffer, so it depends on
// the width in the scan format.
TEST(ApexxSession, ControlReplies) {
  struct Case {
    const char* name;
    std::string reply;
    bool busy;
    std::optional<int> session;
    std::optional<CODEC_TYPE> video, audio;
  } cases[] = {
      {"MPEG-4 and PCMU", "HTTP/1.0 200 OK\r\nSession: 12\r\n\r\nVideo MP4V-ES/90000\r\nAudio PCMU/8000", false, 12,
       CODEC_MPEG4, CODEC_AUDIO_G711U_ALT},
      {"MJPEG and AMR", "HTTP/1.0 200 OK\r\nSession: 5\r\nVideo MJPEG\r\nAudio AMR/8000", false, 5, CODEC_MJPEG,
       kAmrCodec},
      {"G.726", "HTTP/1.0 200 OK\r\nSession: 5\r\nAudio G.726-32/8000", false, 5, std::nullopt, CODEC_AUDIO_G726},
      {"PCMU must be the whole name", "HTTP/1.0 200 OK\r\nSession: 5\r\nAudio PCMUX/8000", false, 5, std::nullopt,
       std::nullopt},
      {"video codec named before the session is not read", "HTTP/1.0 200 OK\r\nVideo MJPEG\r\nSession: 5\r\n", false, 5,
       std::nullopt, std::nullopt},
      {"busy", "HTTP/1.0 503 Service Unavailable\r\nSession: 9\r\n", true, std::nullopt, std::nullopt, std::nullopt},
      {"no number", "HTTP/1.0 200 OK\r\nSession: x\r\n", false, std::nullopt, std::nullopt, std::nullopt},
      {"truncated", "HTTP/1.0 200 OK\r\nSessi", false, std::nullopt, std::nullopt, std::nullopt},
      {"oversized audio name", "HTTP/1.0 200 OK\r\nAudio " + std::string(300, 'P'), false, std::nullopt, std::nullopt,
       std::nullopt},
      {"empty", "", false, std::nullopt, std::nullopt, std::nullopt},
  };
  // The checks do not stop the loop, so one failing row still lets the later ones run, and the
  // name tells which row it was.
  for (const Case& c : cases) {
    const ControlReply r = ParseControlReply(c.reply);
    EXPECT_EQ(r.busy, c.busy) << c.name;
    EXPECT_EQ(r.session, c.session) << c.name;
    EXPECT_EQ(r.video, c.video) << c.name;
    EXPECT_EQ(r.audio, c.audio) << c.name;
  }
  // One page for each known marker, then a page with neither, which must give nullopt and not an
  // empty text.
  EXPECT_EQ(ModelOfPage("<a href=\"/main/cs_motion.asp\">"), "Apexx - SIP Camera");
  EXPECT_EQ(ModelOfPage("<frameset rows=\"100%,*\">"), "Apexx - MVB-220G");
  EXPECT_EQ(ModelOfPage("<html>"), std::nullopt);
}

TEST(ApexxSession, DiscoveryAnswers) {
  // The request is pinned byte for byte, line ends included.
  EXPECT_EQ(kPingRequest,
            "<discover version=1.1 action=ping_request>\r\n<from Mac>10-79-68-2e-32-3d</from Mac>\r\n"
            "<product name>APEXX</product name>\r\n</discover>\r\n\r\n");
  // A row with a nullopt address expects the whole datagram to be rejected, and its port of 0 is
  // then never compared.
  struct Case {
    const char* name;
    std::string datagram;
    std::optional<std::string> address;
    int port;
  } cases[] = {
      {"answer", "<ip address>127.0.0.1</ip address><http1>8080</http1>", "127.0.0.1", 8080},
      {"address up to a quote", "<ip address>10.0.0.9'x<http1>80</http1>", "10.0.0.9", 80},
      {"no http1", "<ip address>127.0.0.1</ip address>", std::nullopt, 0},
      {"no address", "<http1>80</http1>", std::nullopt, 0},
      {"empty address", "<ip address><http1>80</http1>", std::nullopt, 0},
      {"port out of range", "<ip address>127.0.0.1<http1>70000</http1>", std::nullopt, 0},
      {"oversized address cut to 63", "<ip address>" + std::string(100, '1') + "<http1>81</http1>",
       std::string(63, '1'), 81},
      {"empty", "", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto a = ParseDiscoveryAnswer(c.datagram);
    // Ends the test on a mismatch, since the dereferences below need both optionals to hold a
    // value.
    ASSERT_EQ(a.has_value(), c.address.has_value()) << c.name;
    if (!a) continue;
    EXPECT_EQ(a->address, *c.address) << c.name;
    EXPECT_EQ(a->port, c.port) << c.name;
  }
  std::vector<Answer> devices;
  AddAnswer({"127.0.0.1", 80}, "127.0.0.1", &devices);
  AddAnswer({"127.0.0.1", 80}, "127.0.0.1", &devices);
  AddAnswer({"127.0.0.1", 81}, "127.0.0.1", &devices);
  AddAnswer({"10.1.1.1", 82}, "127.0.0.1", &devices);  // listed where it answered from
  AddAnswer({"10.1.1.1", 83}, "0.0.0.0", &devices);    // no sender address: its own
  // Has to hold before the indexing below, which would otherwise read past the end of a shorter
  // list.
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[3].address, "10.1.1.1");
  // Entries keep the order of arrival, so index 2 is the answer whose address was replaced; its
  // port stays the claimed one.
  EXPECT_EQ(devices[2].address, "127.0.0.1");
  EXPECT_EQ(devices[2].port, 82);
}

}  // namespace
}  // namespace apexx
