// The RTSP client's pure helpers: URLs, status codes, codec tables, Annex B conversion, G.711,
// time stamps.
#include "rtsp_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

extern "C" {
#include <libavutil/error.h>
}

namespace rtsp_client {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"admin", "admin"},
      {"A-Z_a.z~09", "A-Z_a.z~09"},
      {"p@ss:w/rd%", "p%40ss%3Aw%2Frd%25"},
      {"a b+c", "a%20b%2Bc"},
      {"x?#[]!$&'()*,;=", "x%3F%23%5B%5D%21%24%26%27%28%29%2A%2C%3B%3D"},
      {"\xC3\xBC", "%C3%BC"},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentEncode(c.in), c.out) << c.in;
}

TEST(BuildStreamUrl, PutsTheEncodedLoginAndTheTunnelPortInPlace) {
  struct Case {
    const char* name;
    const char* url;
    const char* user;
    const char* password;
    int transport;
    int httpPort;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"login added", "rtsp://10.0.0.5/live", "admin", "p@ss:1", 1, 80, "rtsp://admin:p%40ss%3A1@10.0.0.5/live"},
      {"login replaced", "rtsp://old:x@10.0.0.5:554/a?b=1", "u", "", 0, 80, "rtsp://u:@10.0.0.5:554/a?b=1"},
      {"own login kept", "rtsp://old:x@10.0.0.5:554/a", "", "pw", 1, 80, "rtsp://old:x@10.0.0.5:554/a"},
      {"no path", "RTSP://cam", "", "", 1, 80, "RTSP://cam"},
      {"rtsps", "rtsps://cam/x", "", "", 1, 80, "rtsps://cam/x"},
      {"tunnel to http port", "rtsp://10.0.0.5/live", "", "", 2, 8080, "rtsp://10.0.0.5:8080/live"},
      {"tunnel port given", "rtsp://10.0.0.5:554/live", "", "", 2, 8080, "rtsp://10.0.0.5:554/live"},
      {"tunnel with login", "rtsp://10.0.0.5/live", "a", "b", 2, 80, "rtsp://a:b@10.0.0.5:80/live"},
      {"tunnel without http port", "rtsp://10.0.0.5/live", "", "", 2, 0, "rtsp://10.0.0.5/live"},
      {"tunnel ipv6", "rtsp://[fe80::1]/x", "", "", 2, 80, "rtsp://[fe80::1]:80/x"},
      {"tunnel ipv6 with port", "rtsp://[fe80::1]:554/x", "", "", 2, 80, "rtsp://[fe80::1]:554/x"},
      {"udp keeps no port", "rtsp://10.0.0.5/live", "", "", 0, 8080, "rtsp://10.0.0.5/live"},
      {"empty", "", "", "", 1, 80, nullptr},
      {"other scheme", "http://10.0.0.5/live", "", "", 1, 80, nullptr},
      {"no scheme", "10.0.0.5/live", "", "", 1, 80, nullptr},
      {"no host", "rtsp://", "", "", 1, 80, nullptr},
      {"empty host", "rtsp:///live", "", "", 1, 80, nullptr},
      {"port only", "rtsp://:554/live", "", "", 1, 80, nullptr},
      {"space", "rtsp://host/a b", "", "", 1, 80, nullptr},
      {"line break", "rtsp://host/a\r\nX-Injected: 1", "", "", 1, 80, nullptr},
      {"high byte", "rtsp://host/\x80", "", "", 1, 80, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = BuildStreamUrl(c.url, c.user, c.password, c.transport, c.httpPort);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, c.expected) << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name;
    }
  }
}

TEST(RedactUrl, DropsTheLogin) {
  EXPECT_EQ(RedactUrl("rtsp://u:secret@10.0.0.5:554/x?y"), "rtsp://10.0.0.5:554/x?y");
  EXPECT_EQ(RedactUrl("rtsp://10.0.0.5/x"), "rtsp://10.0.0.5/x");
  EXPECT_EQ(RedactUrl("rtsp://a@b@host/x"), "rtsp://host/x");
  EXPECT_EQ(RedactUrl("no url"), "no url");
}

TEST(StatusForError, MapsServerRepliesAndFailures) {
  struct Case {
    int averror;
    int status;
  } cases[] = {
      {AVERROR_HTTP_UNAUTHORIZED, 91}, {AVERROR_HTTP_FORBIDDEN, 91},     {AVERROR_HTTP_NOT_FOUND, 96},
      {AVERROR_HTTP_BAD_REQUEST, 92},  {AVERROR_HTTP_OTHER_4XX, 92},     {AVERROR_HTTP_SERVER_ERROR, 92},
      {AVERROR(ECONNREFUSED), 82},     {AVERROR(ETIMEDOUT), 82},         {AVERROR(ECONNRESET), 82},
      {AVERROR(EIO), 82},              {AVERROR_EOF, 82},                {AVERROR_EXIT, 82},
      {AVERROR_INVALIDDATA, 82},       {AVERROR(EINVAL), 80},            {AVERROR(ENOMEM), 80},
      {AVERROR_STREAM_NOT_FOUND, 80},  {AVERROR_PROTOCOL_NOT_FOUND, 80}, {AVERROR_DECODER_NOT_FOUND, 80},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusForError(c.averror), c.status) << c.averror;
}

TEST(CodecTables, NumberTheCodecsTheHostKnows) {
  EXPECT_EQ(VideoCodecFor(AV_CODEC_ID_H264), CODEC_H264);
  EXPECT_EQ(VideoCodecFor(AV_CODEC_ID_HEVC), CODEC_H265);
  EXPECT_EQ(VideoCodecFor(AV_CODEC_ID_MPEG4), CODEC_MPEG4);
  EXPECT_EQ(VideoCodecFor(AV_CODEC_ID_MJPEG), CODEC_MJPEG);
  EXPECT_EQ(VideoCodecFor(AV_CODEC_ID_H263P), CODEC_H263);
  EXPECT_EQ(VideoCodecFor(AV_CODEC_ID_VP8), CODEC_UNKNOWN);
  EXPECT_EQ(VideoCodecFor(AV_CODEC_ID_AAC), CODEC_UNKNOWN);
  EXPECT_EQ(AudioCodecFor(AV_CODEC_ID_AAC), CODEC_AUDIO_AAC);
  EXPECT_EQ(AudioCodecFor(AV_CODEC_ID_PCM_MULAW), CODEC_AUDIO_G711U);
  EXPECT_EQ(AudioCodecFor(AV_CODEC_ID_PCM_ALAW), CODEC_AUDIO_G711U);
  EXPECT_EQ(AudioCodecFor(AV_CODEC_ID_ADPCM_G726LE), CODEC_AUDIO_G726);
  EXPECT_EQ(AudioCodecFor(AV_CODEC_ID_ADPCM_G726), CODEC_AUDIO_G726);
  EXPECT_EQ(AudioCodecFor(AV_CODEC_ID_PCM_S16BE), CODEC_AUDIO_PCM);
  EXPECT_EQ(AudioCodecFor(AV_CODEC_ID_OPUS), CODEC_UNKNOWN);
  EXPECT_EQ(AudioCodecFor(AV_CODEC_ID_H264), CODEC_UNKNOWN);
}

TEST(ToAnnexB, ConvertsAvccAndHvccAndRefusesBrokenRecords) {
  const Bytes annexB = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE};
  struct Case {
    const char* name;
    Bytes in;
    bool hevc;
    Bytes out;
  } cases[] = {
      {"avcC", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 4, 0x67, 0x42, 0xC0, 0x1E, 1, 0, 2, 0x68, 0xCE}, false, annexB},
      {"avcC with trailing bytes", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 4, 0x67, 0x42, 0xC0, 0x1E, 1, 0, 2, 0x68, 0xCE, 0xFD, 0xF8},
       false, annexB},
      {"avcC two SPS no PPS", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE2, 0, 1, 0x67, 0, 1, 0x67, 0}, false,
       {0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x67}},
      {"Annex B as it is", annexB, false, annexB},
      {"short start code as it is", {0, 0, 1, 0x67, 0x42}, false, {0, 0, 1, 0x67, 0x42}},
      {"empty", {}, false, {}},
      {"unknown version", {2, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 4, 0x67, 0x42, 0xC0, 0x1E, 1, 0, 2, 0x68, 0xCE}, false, {}},
      {"avcC header only", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1}, false, {}},
      {"SPS cut short", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 4, 0x67, 0x42, 0xC0}, false, {}},
      {"PPS length one past the end", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 4, 0x67, 0x42, 0xC0, 0x1E, 1, 0, 3, 0x68, 0xCE}, false, {}},
      {"oversized length", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0xFF, 0xFF, 0x67}, false, {}},
      {"zero length", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 0, 1, 0, 2, 0x68, 0xCE}, false, {}},
      {"no PPS count", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 4, 0x67, 0x42, 0xC0, 0x1E}, false, {}},
      {"PPS missing", {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 4, 0x67, 0x42, 0xC0, 0x1E, 1}, false, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ToAnnexB(c.in, c.hevc), c.out) << c.name;

  Bytes hvcc(22, 0);
  hvcc[0] = 1;
  Bytes arrays = {3,    0x20, 0, 1, 0, 3, 0x40, 0x01, 0x0C, 0x21, 0, 1, 0, 2,
                  0x42, 0x01, 0x22, 0, 1, 0, 2, 0x44, 0x01};
  hvcc.insert(hvcc.end(), arrays.begin(), arrays.end());
  EXPECT_EQ(ToAnnexB(hvcc, true),
            (Bytes{0, 0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 0, 1, 0x42, 0x01, 0, 0, 0, 1, 0x44, 0x01}));
  Bytes cut(hvcc.begin(), hvcc.end() - 1);
  EXPECT_TRUE(ToAnnexB(cut, true).empty());
  Bytes lying = hvcc;
  lying[22] = 4;  // one array more than there is
  EXPECT_TRUE(ToAnnexB(lying, true).empty());
  EXPECT_TRUE(ToAnnexB(Bytes(22, 1), true).empty());
}

TEST(G711, ReferenceValues) {
  struct {
    uint8_t code;
    int16_t linear;
  } alaw[] = {{0xD5, 8}, {0x55, -8}, {0xAA, 32256}, {0x2A, -32256}, {0xD4, 24}},
    ulaw[] = {{0xFF, 0}, {0x7F, 0}, {0x00, -32124}, {0x80, 32124}, {0xFE, 8}};
  for (auto c : alaw) EXPECT_EQ(AlawToLinear(c.code), c.linear) << int(c.code);
  for (auto c : ulaw) EXPECT_EQ(UlawToLinear(c.code), c.linear) << int(c.code);
  EXPECT_EQ(LinearToUlaw(0), 0xFF);
  EXPECT_EQ(LinearToUlaw(32767), 0x80);
  EXPECT_EQ(LinearToUlaw(-32768), 0x00);
  EXPECT_EQ(LinearToUlaw(8), 0xFE);
}

TEST(G711, EveryAlawCodeKeepsItsSignAndLevelInMuLaw) {
  for (int a = 0; a < 256; ++a) {
    int in = AlawToLinear(static_cast<uint8_t>(a));
    int out = UlawToLinear(AlawToUlaw(static_cast<uint8_t>(a)));
    EXPECT_EQ(in < 0, out < 0) << a;
    // mu-law steps are at most 1/16 of the level (and 16 near zero).
    EXPECT_LE(std::abs(in - out), std::max(16, std::abs(in) / 16)) << a;
  }
}

TEST(To100ns, RescalesToHundredNanoseconds) {
  EXPECT_EQ(To100ns(90000, AVRational{1, 90000}), 10000000);
  EXPECT_EQ(To100ns(1, AVRational{1, 90000}), 111);
  EXPECT_EQ(To100ns(8000, AVRational{1, 8000}), 10000000);
  EXPECT_EQ(To100ns(-90, AVRational{1, 90000}), -10000);
  EXPECT_EQ(To100ns(0, AVRational{1, 16000}), 0);
}

TEST(PlausibleFrameRate, PrefersTheAverageAndFallsBackTo30) {
  struct Case {
    AVRational average, base;
    int fps;
  } cases[] = {
      {{25, 1}, {50, 1}, 25},  {{0, 0}, {25, 1}, 25},     {{30000, 1001}, {0, 1}, 30},
      {{0, 0}, {90000, 1}, 30}, {{0, 0}, {0, 0}, 30},     {{1, 5}, {15, 1}, 15},
      {{-25, 1}, {0, 0}, 30},   {{121, 1}, {120, 1}, 120},
  };
  for (const Case& c : cases) EXPECT_EQ(PlausibleFrameRate(c.average, c.base), c.fps);
}

TEST(RetryDelayMs, OneSecondHoweverLongTheOutage) {
  for (unsigned attempt : {0u, 1u, 2u, 5u, 300u, 100000u}) EXPECT_EQ(RetryDelayMs(attempt), 1000u) << attempt;
}

TEST(RedactUrlsIn, CutsEveryLoginOutOfAText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"no url here", "no url here"},
      {"Opening 'rtsp://u:p@10.0.0.1/live' for reading", "Opening 'rtsp://10.0.0.1/live' for reading"},
      {"a http://x:y@h:80/p and rtsp://h2/q", "a http://h:80/p and rtsp://h2/q"},
      {"rtsp://u:p@", "rtsp://"},
      {"tcp://127.0.0.1:554?timeout=1 failed", "tcp://127.0.0.1:554?timeout=1 failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactUrlsIn(c.in), c.out) << c.in;
}

TEST(StampClock, MapsEachConnectionOntoTheRunningClock) {
  StampClock clock;
  clock.Reset(50000000);
  EXPECT_EQ(clock.Stamp(900), 50000000);
  EXPECT_EQ(clock.Stamp(900 + 400000), 50400000);
  EXPECT_EQ(clock.Stamp(INT64_MIN), 50400000);  // no time stamp: the previous one
  EXPECT_EQ(clock.Stamp(0), 50000000);          // before the first frame: not before the start
  clock.Reset(70000000);                        // reconnected; the stream's clock starts again
  EXPECT_EQ(clock.Stamp(INT64_MIN), 70000000);
  EXPECT_EQ(clock.Stamp(42), 70000000);
  EXPECT_EQ(clock.Stamp(42 + 10000000), 80000000);
}

}  // namespace
}  // namespace rtsp_client
