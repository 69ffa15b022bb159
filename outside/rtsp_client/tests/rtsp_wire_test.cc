// The pure pieces of the client's own RTSP connection: splitting what the connection brings,
// the replies' headers, the description's media and the login answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interleaved_frame.h"
#include "rtsp_wire.h"

namespace rtsp_client {
namespace {

// What one pass over a byte stream yields: "F<channel>:<bytes>", "R<status>:<cseq>:<body>",
// "Q<method>:<cseq>", "BAD"; the most the buffer took on the way in `capacity`.
std::vector<std::string> Split(const std::string& bytes, size_t chunk, size_t* capacity = nullptr) {
  // Next is asked before any bytes are fed and again after each item, so everything complete in
  // the buffer comes out before more is copied in.
  InterleavedBuffer buf;
  if (capacity) *capacity = buf.Capacity();
  std::vector<std::string> out;
  size_t fed = 0;
  for (;;) {
    uint8_t channel = 0;
    std::span<const uint8_t> frame;
    RtspMessage message;
    InterleavedBuffer::Item item = buf.Next(channel, frame, message);
    std::string line;
    if (item == InterleavedBuffer::Item::kFrame) {
      // to_string turns the channel into digits; appended directly, the uint8_t would become a raw
      // character. The frame is only a view, so its bytes are copied before the buffer is used
      // again.
      line.append("F").append(std::to_string(channel)).append(":").append(frame.begin(), frame.end());
      out.push_back(line);
    } else if (item == InterleavedBuffer::Item::kMessage) {
      const std::string_view cseq = message.Header("cseq").value_or("-");
      // A status of zero marks a request, which has a method instead.
      if (message.status)
        line.append("R").append(std::to_string(message.status)).append(":").append(cseq).append(":").append(message.body);
      else
        line.append("Q").append(message.method).append(":").append(cseq);
      out.push_back(line);
    } else if (item == InterleavedBuffer::Item::kBad) {
      // Bad input ends the pass: the rest of the bytes is never fed.
      out.push_back("BAD");
      return out;
    } else {
      // Once all bytes are fed, an item still incomplete is dropped without a trace, so truncated
      // input shows up as an empty list.
      if (fed == bytes.size()) return out;
      std::span<uint8_t> space = buf.Space();
      // Space may be smaller than the chunk, so `chunk` is an upper limit. Space must offer at
      // least one byte here, or `fed` would stop advancing and the loop would not end.
      size_t n = std::min({chunk, space.size(), bytes.size() - fed});
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(fed), n, space.begin());
      buf.Filled(n);
      fed += n;
      // Read after each fill, so growth made to provide the space is counted even if the buffer
      // shrinks later.
      if (capacity) *capacity = std::max(*capacity, buf.Capacity());
    }
  }
}

TEST(InterleavedBuffer, FramesAndMessagesComeOutWholeHoweverTheBytesArrive) {
  // Larger than a datagram but still within the 16-bit length of an interleaved frame.
  const std::string big(40000, 'x');
  // A hex escape takes in every hex digit that follows, so the text after "\x60" or "\xC8" must
  // not start with 0-9 or a-f. The lone line end after "hello" lies between two items and must
  // yield nothing.
  const std::string stream = Frame(0, "\x80\x60rtp-one") +
                             "RTSP/1.0 200 OK\r\nCSeq: 7\r\nContent-Length: 5\r\n\r\nhello" +
                             "\r\n" + Frame(1, "\x80\xC8rtcp-sr") +
                             "OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n" +
                             Frame(2, big) +
                             "RTSP/1.0 404 Not Found\nCSeq: 8\n\n" +  // bare line ends
                             Frame(0, "") + Frame(0, "\x80\x60tail");
  // An empty frame still counts as an item, "F0:", and a reply without Content-Length has an empty
  // body.
  const std::vector<std::string> want = {
      "F0:\x80\x60rtp-one", "R200:7:hello", "F1:\x80\xC8rtcp-sr", "QOPTIONS:3", "F2:" + big, "R404:8:",
      "F0:", "F0:\x80\x60tail"};
  // One byte at a time cuts every header and line end apart; the largest chunk offers many items
  // at once. The result must not depend on it.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, size_t{1500}, size_t{1} << 20})
    EXPECT_EQ(Split(stream, chunk), want) << "chunk " << chunk;
}

// Every session holds a buffer: one of a stream whose frames fit a datagram stays at its first
// size, whatever each receive brings; a long frame or reply makes it grow as far as it needs.
TEST(InterleavedBuffer, TakesOnlyTheRoomItsItemsNeed) {
  // Each payload is 2 + 1398 = 1400 bytes, on channels 0 to 3 in turn. Together they pass half a
  // megabyte, which the buffer must take without growing.
  std::string datagrams;
  for (int i = 0; i < 400; ++i) datagrams += Frame(i % 4, "\x80\x60" + std::string(1398, static_cast<char>('a' + i % 26)));
  // The longest length that the frame's 16-bit field can state.
  const std::string longFrame(65535, 'f');
  // Exactly at the limit, so it must still be accepted.
  const std::string longBody(InterleavedBuffer::kMaxBody, 'b');
  const std::string longReply =
      "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: " + std::to_string(longBody.size()) + "\r\n\r\n" + longBody;
  struct Case {
    const char* name;
    std::string bytes;
    size_t items;
    size_t mostCapacity;  // the buffer takes at most this
  };
  // Bounds growth by one head, one longest frame and the minimum room for receiving, so a buffer
  // that merely doubled without limit would fail.
  const size_t ceiling = InterleavedBuffer::kMaxHead + 4 + 65535 + InterleavedBuffer::kMinRoom;
  // The short frames around each long item show that the splitter is still in step after it.
  const std::vector<Case> cases = {
      {"frames of a datagram each", datagrams, 400, InterleavedBuffer::kStartCapacity},
      {"a frame of the longest length", Frame(0, "x") + Frame(2, longFrame) + Frame(0, "y"), 3, ceiling},
      {"a reply with the longest body", Frame(0, "x") + longReply + Frame(0, "y"), 3, ceiling},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{1500}, size_t{1} << 20}) {
      size_t capacity = 0;
      const std::vector<std::string> items = Split(c.bytes, chunk, &capacity);
      // Checked first, because a run that stopped early at "BAD" would have a small capacity that
      // proves nothing.
      ASSERT_EQ(items.size(), c.items) << c.name << ", chunk " << chunk;
      EXPECT_LE(capacity, c.mostCapacity) << c.name << ", chunk " << chunk;
    }
  }
  // The counts above don't look at contents, so the long items are compared byte for byte here.
  EXPECT_EQ(Split(Frame(2, longFrame), 1 << 20), std::vector<std::string>{"F2:" + longFrame});
  EXPECT_EQ(Split(longReply, 1 << 20), std::vector<std::string>{"R200:2:" + longBody});
}

TEST(InterleavedBuffer, MalformedAndOversizedInput) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> want;
  };
  // Three outcomes are kept apart. Incomplete input waits: the first case has the 4 header bytes
  // and only 2 of 6 payload bytes. A broken length or an exceeded limit is "BAD" and final. Stray
  // bytes and heads that are no message are skipped, and the next frame is still found.
  const std::vector<Case> cases = {
      {"truncated frame waits", Frame(0, "abcdef").substr(0, 6), {}},
      {"truncated body waits", "RTSP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", {}},
      {"head without end beyond the limit", "RTSP/1.0 200 OK\r\nX: " + std::string(InterleavedBuffer::kMaxHead, 'a'),
       {"BAD"}},
      {"body beyond the limit", "RTSP/1.0 200 OK\r\nContent-Length: 99999999\r\n\r\n", {"BAD"}},
      {"length not a number", "RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", {"BAD"}},
      {"bytes before a frame are passed over", "\x01\x02\r\n\x7F" + Frame(4, "12345678"), {"F4:12345678"}},
      {"a head that is no message is passed over", "hello\r\nworld\r\n\r\n" + Frame(0, "ab"), {"F0:ab"}},
      {"status out of range", "RTSP/1.0 20 OK\r\n\r\n" + Frame(0, "cd"), {"F0:cd"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.bytes, 5), c.want) << c.name;
}

TEST(RtspWire, ReplyHeadersAndTransports) {
  // Names match in any case, values lose the spaces around them, and a line without a colon is
  // ignored. Repeated headers are all kept, since a server may offer several login schemes this
  // way.
  std::optional<RtspMessage> m = ParseMessage(
      "RTSP/1.0 401 Unauthorized\r\nCSeq:  4 \r\nWWW-Authenticate: Basic realm=\"a\"\r\n"
      "www-authenticate: Digest realm=\"a\", nonce=\"n\"\r\nno colon here\r\n\r\n",
      "");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, 401);
  EXPECT_EQ(m->Header("CSEQ").value_or(""), "4");
  EXPECT_EQ(m->AllHeaders("WWW-Authenticate").size(), 2u);
  EXPECT_FALSE(m->Header("Session"));
  // An empty head, a reply line without a status and a request line starting with a space give no
  // message.
  EXPECT_FALSE(ParseMessage("", ""));
  EXPECT_FALSE(ParseMessage("RTSP/1.0\r\n\r\n", ""));
  EXPECT_FALSE(ParseMessage(" PLAY x RTSP/1.0\r\n\r\n", ""));

  struct T {
    const char* text;
    std::optional<std::pair<int, int>> want;
  };
  // A single number stands for both channels, so 7 gives 7 and 7. Of several transports, the one
  // with the channels is used. 300 is refused because a channel is one byte in the frame header.
  const std::vector<T> transports = {
      {"RTP/AVP/TCP;unicast;interleaved=0-1", std::make_pair(0, 1)},
      {"RTP/AVP/TCP;unicast;interleaved=4-5;ssrc=1A2B3C4D;mode=\"PLAY\"", std::make_pair(4, 5)},
      {"rtp/avp/tcp; interleaved=7", std::make_pair(7, 7)},
      {"RTP/AVP/TCP;interleaved=2-3,RTP/AVP;unicast;client_port=5000-5001", std::make_pair(2, 3)},
      {"RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001", std::nullopt},
      {"RTP/AVP/TCP;unicast", std::nullopt},
      {"RTP/AVP/TCP;interleaved=300-301", std::nullopt},
      {"RTP/AVP/TCP;interleaved=a-b", std::nullopt},
      {"", std::nullopt},
  };
  for (const T& t : transports) EXPECT_EQ(InterleavedChannels(t.text), t.want) << t.text;

  EXPECT_EQ(ParseSession("1A2B3C;timeout=30").id, "1A2B3C");
  EXPECT_EQ(ParseSession("1A2B3C;timeout=30").timeoutS, 30);
  // A timeout that is absent, not a number or zero falls back to 60 seconds.
  EXPECT_EQ(ParseSession(" abc ").timeoutS, 60);
  EXPECT_EQ(ParseSession("abc; timeout=x").timeoutS, 60);
  EXPECT_EQ(ParseSession("abc;timeout=0").timeoutS, 60);
}

TEST(RtspWire, MediaOfTheDescriptionAndTheirControlUrls) {
  // The %s is filled in by `with`. The last audio section has no control line of its own, and the
  // application section must be dropped together with its "stream=2".
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\n"
      "a=control:%s\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:stream=0\r\n"
      "m=audio 0 RTP/AVP 97 8\r\na=control:rtsp://other:554/audio\r\n"
      "m=application 0 RTP/AVP 107\r\na=control:stream=2\r\n"
      "m=audio 0 RTP/AVP 0\r\n";
  auto with = [&](const std::string& session) {
    // Works on a copy, so each case starts from the unfilled text.
    std::string s = sdp;
    s.replace(s.find("%s"), 2, session);
    return s;
  };
  struct Case {
    const char* name;
    std::string sdp;
    std::string base;
    bool audio;
    std::string aggregate;
    std::vector<std::string> controls;
  };
  // Relative controls are joined to the aggregate URL with exactly one slash, whether or not the
  // base ends in one. Absolute ones are kept, and media without a control get the aggregate URL
  // itself.
  const std::vector<Case> cases = {
      {"relative to the base", with("*"), "rtsp://h:1/live/", true, "rtsp://h:1/live/",
       {"rtsp://h:1/live/stream=0", "rtsp://other:554/audio", "rtsp://h:1/live/"}},
      {"base without slash", with("*"), "rtsp://h:1/live", true, "rtsp://h:1/live",
       {"rtsp://h:1/live/stream=0", "rtsp://other:554/audio", "rtsp://h:1/live"}},
      {"description-level URL", with("rtsp://agg/x"), "rtsp://h:1/live/", true, "rtsp://agg/x",
       {"rtsp://agg/x/stream=0", "rtsp://other:554/audio", "rtsp://agg/x"}},
      {"audio not asked: skipped with its lines", with("*"), "rtsp://h/", false, "rtsp://h/", {"rtsp://h/stream=0"}},
  };
  for (const Case& c : cases) {
    SdpSummary s = SummariseSdp(c.sdp, c.base, true, c.audio);
    EXPECT_EQ(s.aggregate, c.aggregate) << c.name;
    std::vector<std::string> controls;
    for (const SdpMedia& m : s.media) controls.push_back(m.control);
    EXPECT_EQ(controls, c.controls) << c.name;
  }
  SdpSummary s = SummariseSdp(with("*"), "rtsp://h/", true, true);
  // Stops the test here if media are missing, as the lines below index into the list.
  ASSERT_EQ(s.media.size(), 3u);
  EXPECT_TRUE(s.media[0].video);
  EXPECT_EQ(s.media[1].payloadTypes, (std::vector<int>{97, 8}));
  EXPECT_EQ(s.media[1].protocol, "RTP/AVP");
  // An empty "m=" gives no entry, but "m=video" counts even without port, protocol and payload
  // types.
  EXPECT_TRUE(SummariseSdp("garbage\r\nm=\r\nm=video\r\n", "b", true, true).media.size() == 1);
  EXPECT_TRUE(SummariseSdp("", "b", true, true).media.empty());
}

TEST(RtspWire, LoginAnswers) {
  // The worked example of RFC 2617, section 3.5.
  AuthChallenge digest = ParseChallenges(
      {"Basic realm=\"testrealm@host.com\"",
       "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
       "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""});
  ASSERT_EQ(digest.scheme, AuthChallenge::Scheme::kDigest);
  EXPECT_TRUE(digest.qopAuth);
  EXPECT_FALSE(digest.stale);
  // The count 1 enters the hash as the eight digits "00000001", so the response matches only if
  // count, client nonce, method and URI are all formatted as expected.
  std::optional<std::string> answer =
      Authorization(digest, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", 1, "0a4f113b");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << *answer;
  EXPECT_NE(answer->find("nc=00000001"), std::string::npos);
  EXPECT_NE(answer->find("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""), std::string::npos);

  AuthChallenge basic = ParseChallenges({"Basic realm=\"x\""});
  ASSERT_EQ(basic.scheme, AuthChallenge::Scheme::kBasic);
  // The Base64 text is "Aladdin:open sesame"; method, URL and count play no part in it.
  EXPECT_EQ(Authorization(basic, "Aladdin", "open sesame", "DESCRIBE", "rtsp://h/", 1, "c"),
            "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  // Covers an escaped quote inside a value, a nonce without quotes and an upper-case TRUE. Without
  // qop, an answer must still be produced.
  AuthChallenge stale = ParseChallenges({"Digest realm=\"r\\\"q\", nonce=abc, stale=TRUE, algorithm=MD5"});
  EXPECT_EQ(stale.realm, "r\"q");
  EXPECT_EQ(stale.nonce, "abc");
  EXPECT_TRUE(stale.stale);
  EXPECT_FALSE(stale.qopAuth);
  EXPECT_TRUE(Authorization(stale, "u", "p", "PLAY", "rtsp://h/", 1, "c"));

  // An algorithm the client can't compute gives no answer at all instead of an MD5 one.
  EXPECT_FALSE(Authorization(ParseChallenges({"Digest realm=r, nonce=n, algorithm=SHA-256"}), "u", "p", "PLAY",
                             "rtsp://h/", 1, "c"));
  // Unknown schemes are passed over, a bare "Digest" still sets the scheme, and an unclosed quote
  // runs to the end of the text.
  EXPECT_EQ(ParseChallenges({"Bearer x", "Digest"}).scheme, AuthChallenge::Scheme::kDigest);
  EXPECT_EQ(ParseChallenges({"Negotiate"}).scheme, AuthChallenge::Scheme::kNone);
  EXPECT_EQ(ParseChallenges({"Digest realm=\"unterminated"}).realm, "unterminated");

  EXPECT_EQ(PercentDecode("ad%20min"), "ad min");
  EXPECT_EQ(PercentDecode("p%40ss%3Aw%2Frd%25"), "p@ss:w/rd%");
  // An escape that is cut short or has no hex digits stays as written.
  EXPECT_EQ(PercentDecode("%4"), "%4");
  EXPECT_EQ(PercentDecode("%zz%"), "%zz%");
}

}  // namespace
}  // namespace rtsp_client
