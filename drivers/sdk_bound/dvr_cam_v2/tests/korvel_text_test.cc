// The readers of the recorder's answers: tables of good, truncated, oversized and malformed texts.
#include <gtest/gtest.h>

#include "dvr_cam_device.h"
#include "korvel_text.h"

using namespace dvr;

TEST(KorvelText, NumbersAfterAKeyReadAsScanfReadsThem) {
  struct Case {
    const char* text;
    std::optional<int> value;
  };
  const Case cases[] = {
      {"{\"nPort\":19117}", 19117},     {"{\"nPort\": -5,", -5},          {"{\"nPort\":+7", 7},
      {"{\"nPort\":}", std::nullopt},   {"{\"nPort\":", std::nullopt},    {"{\"nPor", std::nullopt},
      {"", std::nullopt},               {"{\"nPort\":99999999999}", std::nullopt},
      {"{\"nPort\":2147483647}", 2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadIntAfter(c.text, "\"nPort\":"), c.value) << c.text;
}

TEST(KorvelText, QuotedValuesAreWidthLimited) {
  const std::string longName(64, 'u');
  struct Case {
    std::string text;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"\"strUsername\":\"admin\",", "admin"},
      {"\"strUsername\":\"\",", ""},
      {"\"strUsername\":\"" + std::string(63, 'u') + "\"", std::string(63, 'u')},
      {"\"strUsername\":\"" + longName + "\"", std::nullopt},  // one past the field: refused
      {"\"strUsername\":\"cut", "cut"},                          // truncated: up to the end, as scanf
      {"\"strUser\":\"x\"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadTextAfter(c.text, "\"strUsername\":\"", '"', kMaxCredentialLength), c.value) << c.text;
}

TEST(KorvelText, ServerAnswers) {
  EXPECT_EQ(ParseEventPort("{\"status\":\"ok\",\"nPort\":20000}"), 20000);
  EXPECT_EQ(ParseEventPort("{\"status\":\"ok\"}"), std::nullopt);  // 19117 stays
  EXPECT_EQ(ParseEventPort("{\"status\":\"ok\",\"nPort\":0}"), std::nullopt);
  EXPECT_EQ(ParseEventPort("{\"status\":\"fail\",\"nPort\":20000}"), std::nullopt);

  RtspServerInfo info{19554, "dev", "devpw"};
  EXPECT_FALSE(ParseRtspServerInfo("{\"status\":\"error\",\"nPort\":1}", &info));
  EXPECT_EQ(info.port, 19554);
  ASSERT_TRUE(ParseRtspServerInfo("{\"status\":\"ok\",\"nPort\":554,\"strUsername\":\"rtsp\",\"strPassword\":\"\"}", &info));
  EXPECT_EQ(info.port, 554);
  EXPECT_EQ(info.user, "rtsp");
  EXPECT_EQ(info.password, "");
  const std::string tooLong(100, 'p');
  RtspServerInfo kept{19554, "dev", "devpw"};
  ASSERT_TRUE(ParseRtspServerInfo("{\"status\":\"ok\",\"nPort\":-1,\"strPassword\":\"" + tooLong + "\"}", &kept));
  EXPECT_EQ(kept.port, 19554);
  EXPECT_EQ(kept.password, "devpw");
}

TEST(KorvelText, WebServerInformation) {
  struct Case {
    const char* text;
    bool parsed;
    bool enabled;
    int port;
    bool https, smart;
  };
  const Case cases[] = {
      {"{\"bEnableWebServer\":true,\"nWebServerPort\":80,\"bHTTPS\":false,\"bIsSmartCam\":true}", true, true, 80, false, true},
      {"{\"bEnableWebServer\":TRUE,\"nWebServerPort\":-1,\"bHTTPS\":true,\"bIsSmartCam\":false}", true, true, 0, true, false},
      {"{\"bEnableWebServer\":false}", true, false, 0, false, false},
      {"{\"bEnableWebServer\":trueeeeeeeeeeeeeeeeeeeeeeee,\"nWebServerPort\":81}", true, false, 81, false, false},
      {"{\"bEnableWebServer\":", true, false, 0, false, false},
      {"{\"nWebServerPort\":80}", false, false, 0, false, false},
      {"", false, false, 0, false, false},
  };
  for (const Case& c : cases) {
    auto info = ParseWebServerInfo(c.text);
    ASSERT_EQ(info.has_value(), c.parsed) << c.text;
    if (!info) continue;
    EXPECT_EQ(info->enabled, c.enabled) << c.text;
    EXPECT_EQ(info->webPort, c.port) << c.text;
    EXPECT_EQ(info->https, c.https) << c.text;
    EXPECT_EQ(info->smartCam, c.smart) << c.text;
  }
}

TEST(KorvelText, CameraCountAndTypes) {
  struct Case {
    const char* reply;
    int usable;
  };
  const Case counts[] = {{"GetCameraCount=4", 4}, {"GetCameraCount=256", 256}, {"GetCameraCount=257", 16},
                         {"GetCameraCount=0", 16}, {"GetCameraCount=-3", 16}, {"nothing", 16}, {"", 16}};
  for (const Case& c : counts) EXPECT_EQ(UsableCameraCount(ParseCameraCount(c.reply)), c.usable) << c.reply;
  EXPECT_EQ(ParseCameraTypes("[{\"nCameraIndex\":0,\"nCameraType\":1},{\"nCameraIndex\":1,\"nCameraType\":3}]", 4),
            (std::vector<int>{1, 3}));
  EXPECT_EQ(ParseCameraTypes("{\"nCameraIndex\":1,\"nCameraType\":3}", 4), std::vector<int>{});  // stops at index 0
  EXPECT_EQ(ParseCameraTypes("{\"nCameraIndex\":0,\"nCameraType\":", 2), std::vector<int>{});
}

TEST(KorvelText, SampleRateOfTheAudioDescription) {
  struct Case {
    const char* sdp;
    int rate;
  };
  const Case cases[] = {{"a=rtpmap:0 PCMU/16000", 16000}, {"a=rtpmap:0 PCMU/48000", 8000}, {"a=rtpmap:0 PCMU/44100", 44100},
                        {"a=rtpmap:0 PCMU/8000", 8000},   {"a=rtpmap:8 PCMA/16000", 8000},  {"PCMU/", 8000},
                        {"", 8000}};
  for (const Case& c : cases) EXPECT_EQ(SampleRateFromSdp(c.sdp), c.rate) << c.sdp;
}

TEST(KorvelText, PasswordsNeverReachTheLog) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"{\"status\":\"ok\",\"strUsername\":\"rec\",\"strPassword\":\"s3cret\"}",
       "{\"status\":\"ok\",\"strUsername\":\"rec\",\"strPassword\":\"***\"}"},
      {"{\"Password\":1234,\"x\":1}", "{\"Password\":***,\"x\":1}"},
      {"user=a&password=b&c=d", "user=a&password=***&c=d"},
      {"no secrets here", "no secrets here"},
      {"\"strPassword\":\"unterminated", "\"strPassword\":\"***"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactSecrets(c.in), c.out) << c.in;
}

TEST(DvrUrls, ProfilesChannelsAndRtspForms) {
  int channel, stream;
  ChannelAndStream("Channel3 Video Stream 2", &channel, &stream);
  EXPECT_EQ(channel, 3);
  EXPECT_EQ(stream, 2);
  ChannelAndStream("Video Stream 2", &channel, &stream);
  EXPECT_EQ(channel, 1);
  EXPECT_EQ(stream, 2);
  ChannelAndStream("", &channel, &stream);
  EXPECT_EQ(channel, 1);
  EXPECT_EQ(stream, 1);
  int urlChannel;
  EXPECT_EQ(VideoUrl("rtsp://h:1/", 3, 2, 0, &urlChannel), "rtsp://h:1/Live3_Stream2.264");
  EXPECT_EQ(urlChannel, 3);
  EXPECT_EQ(VideoUrl("rtsp://h:1/", 3, 2, 3, &urlChannel), "rtsp://h:1/Live2_Stream2_Right.264");
  EXPECT_EQ(urlChannel, 2);
  EXPECT_EQ(RtspBaseUrl("10.1.1.1", 19554, "", ""), "rtsp://10.1.1.1:19554/");
  EXPECT_EQ(RtspBaseUrl("10.1.1.1", 19554, "rec", ""), "rtsp://rec@10.1.1.1:19554/");
  EXPECT_EQ(RtspBaseUrl("10.1.1.1", 19554, "r@c", "p:w/d"), "rtsp://r%40c:p%3Aw%2Fd@10.1.1.1:19554/");
}

TEST(DvrSearch, CandidatesOfTheLocalAddresses) {
  EXPECT_TRUE(SearchCandidates({"10.0.0.5"}).empty());
  EXPECT_TRUE(SearchCandidates({"192.168.1"}).empty());
  EXPECT_TRUE(SearchCandidates({"192.168.300.4"}).empty());
  const auto one = SearchCandidates({"192.168.1.20", "192.168.1.7"});  // one network, each candidate once
  ASSERT_EQ(one.size(), 255u);
  EXPECT_EQ(one.front(), "192.168.1.1");
  EXPECT_EQ(one.back(), "192.168.1.255");
  EXPECT_EQ(SearchCandidates({"192.168.1.20", "192.168.2.7"}).size(), 510u);
}
