// Model table, CGI reply readers and request texts of FlexWATCH devices.
#include <gtest/gtest.h>

#include "fw_replies.h"
#include "fw_requests.h"

namespace flexwatch {
namespace {

// Two codes can stand for one model: 0x1011 and 0x1111 both give FW-1100. A code outside the table
// still yields an entry, with the unknown text and 0 channels, so callers get a reference and need
// no null check.
TEST(FwReplies, ModelTable) {
  struct Case {
    uint32_t code;
    const char* text;
    int channels;
  } cases[] = {
      {0x1011, "FlexWATCH - FW-1100", 1}, {0x1111, "FlexWATCH - FW-1100", 1},
      {0x1012, "FlexWATCH - FW-1200", 2}, {0x1112, "FlexWATCH - FW-1200", 2},
      {0x1014, "FlexWATCH - FW-1400", 4}, {0x1119, "FlexWATCH - FW-3100", 1},
      {0x101A, "FlexWATCH - FW-3200", 2}, {0x111C, "FlexWATCH - FW-3400", 4},
      {0x101E, "FlexWATCH - FW-3600", 6}, {0x119C, "FlexWATCH - FW-5400", 4},
      {0x1312, "FlexWATCH - FW-1173-MM", 2}, {0x2000, "FlexWATCH - Unknown Model", 0},
      {0, "FlexWATCH - Unknown Model", 0},  // the table's empty second codes match nothing
  };
  for (const Case& c : cases) {
    const FwModel& m = LookupFwModel(c.code);
    // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(m.text, c.text) << std::hex << c.code;
    EXPECT_EQ(m.channels, c.channels) << std::hex << c.code;
  }
}

TEST(FwReplies, BoundedNumbers) {
  // Leading spaces, a sign and, in base 16, a 0x prefix are accepted, and reading stops at the
  // first character that is no digit, so "+7x" gives 7. The key is case sensitive. A number beyond
  // the range of int gives no value instead of a clamped one, while both ends of the range still
  // pass.
  struct Case {
    const char* text;
    int base;
    std::optional<int> value;
  } cases[] = {
      {"Model=1012", 16, 0x1012},
      {"Model=0x1012", 16, 0x1012},
      {"Model= 101a\r\n", 16, 0x101A},
      {"Model=-2", 10, -2},
      {"Model=+7x", 10, 7},
      {"Model=0x", 16, 0},  // "0" then a stray "x", as sscanf reads it
      {"Model=", 16, std::nullopt},
      {"Model=zz", 16, std::nullopt},
      {"model=1", 16, std::nullopt},
      {"Model=FFFFFFFFFFFFFFFFFFFFFFFF", 16, std::nullopt},  // does not fit
      {"Model=99999999999", 10, std::nullopt},
      {"Model=2147483647", 10, 2147483647},
      {"Model=-2147483648", 10, -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadKeyNumber(c.text, "Model=", c.base), c.value) << c.text;
}

TEST(FwReplies, ModelReply) {
  // The digits are read as hexadecimal although the reply has no 0x prefix.
  EXPECT_EQ(ParseModelReply("HTTP/1.1 200 OK\r\n\r\nVersion=1\r\nModel=1012\r\n"), 0x1012u);
  EXPECT_EQ(ParseModelReply("HTTP/1.1 200 OK\r\n\r\nVersion=1\r\n"), std::nullopt);
  // The view ends after "Model=1", while the literal goes on with a 0 in memory. A reader that ran
  // on to the terminator would return 0x10.
  EXPECT_EQ(ParseModelReply(std::string_view("Model=10", 7)), 0x1u);  // read no further than given
}

TEST(FwReplies, StreamSettings) {
  // FRAMERATE is an index, not a rate, and VIDEO_FORMAT_CFG=2 selects other rates for it: index 3
  // gives 13 with format 2 but 15 with format 1. An index outside the table, such as 7 or
  // hexadecimal a, gives 30 in either case. A reply without FRAMERATE leaves the rate unset, which
  // callers must tell apart from 30.
  struct Case {
    const char* reply;
    std::optional<int> rate;
    int camCount;
  } cases[] = {
      {"VIDEO_FORMAT_CFG=2\r\nFRAMERATE=3\r\nCAMCOUNT=4\r\n", 13, 4},
      {"VIDEO_FORMAT_CFG=1\r\nFRAMERATE=3\r\n", 15, 1},
      {"FRAMERATE=0", 30, 1},
      {"VIDEO_FORMAT_CFG=2\r\nFRAMERATE=0", 25, 1},
      {"VIDEO_FORMAT_CFG=2\r\nFRAMERATE=1", 21, 1},
      {"VIDEO_FORMAT_CFG=2\r\nFRAMERATE=2", 17, 1},
      {"VIDEO_FORMAT_CFG=2\r\nFRAMERATE=4", 6, 1},
      {"FRAMERATE=5", 3, 1},
      {"VIDEO_FORMAT_CFG=2\r\nFRAMERATE=6", 1, 1},
      {"FRAMERATE=a", 30, 1},  // hexadecimal, outside the table
      {"VIDEO_FORMAT_CFG=2\r\nFRAMERATE=7", 30, 1},
      {"CAMCOUNT=0", std::nullopt, 1},
      {"CAMCOUNT=-5", std::nullopt, 1},
      {"", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    FwStreamSettings s = ParseStreamSettings(c.reply);
    EXPECT_EQ(s.frameRate, c.rate) << c.reply;
    // A camera count that is missing, zero or negative is read as 1.
    EXPECT_EQ(s.camCount, c.camCount) << c.reply;
  }
  // FRAMERATE 3 on a 25-field system: a frame interval of 769230.
  EXPECT_EQ(10000000 / *ParseStreamSettings("VIDEO_FORMAT_CFG=2 FRAMERATE=3").frameRate, 769230);
}

TEST(FwReplies, ImageSettings) {
  // Results come in a fixed order, not in that of the reply: BRIGHTNESS stands third here but
  // lands in slot 3, after saturation.
  auto v = ParseImageSettings("HUE=-20\r\nCONTRAST=30\r\nBRIGHTNESS=100\r\nSATURATION=x\r\n");
  EXPECT_EQ(v[0], -20);
  EXPECT_EQ(v[1], 30);
  // A value that is no number empties its own slot only; the others are still read.
  EXPECT_EQ(v[2], std::nullopt);
  EXPECT_EQ(v[3], 100);
  // The names use the same indexes as the slots above, and an index outside 0 to 3 gives null.
  EXPECT_STREQ(FwImagePropertyName(0), "Hue");
  EXPECT_STREQ(FwImagePropertyName(3), "Brightness");
  EXPECT_EQ(FwImagePropertyName(4), nullptr);
  EXPECT_EQ(FwImagePropertyName(-1), nullptr);
}

// The scheme matches in either case, but one other than http or an empty host gives no result. A
// port that is missing or not a number falls back to 80 and does not refuse the URL.
TEST(FwReplies, PresentationUrl) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
    int port;
  } cases[] = {
      {"http://192.168.1.20/", "192.168.1.20", 80},
      {"HTTP://192.168.1.20:8080/", "192.168.1.20", 8080},
      {"http://cam.local:abc/", "cam.local", 80},
      {"http://10.0.0.5/index.asp", "10.0.0.5", 80},
      {"http://10.0.0.5", "10.0.0.5", 80},
      {"ftp://10.0.0.5/", std::nullopt, 0},
      {"http:///", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto r = ParsePresentationUrl(c.url);
    // Must stop the test on a mismatch, because the expected host is dereferenced below.
    ASSERT_EQ(r.has_value(), c.host.has_value()) << c.url;
    if (!r) continue;
    EXPECT_EQ(r->host, *c.host);
    EXPECT_EQ(r->port, c.port);
  }
  // A host of 300 characters is cut to 127, not refused.
  EXPECT_EQ(ParsePresentationUrl("http://" + std::string(300, 'h') + "/")->host.size(), 127u);
  // The name is cut at the opening bracket, and the space before it stays.
  EXPECT_EQ(SearchLabel("FW-1200 (192.168.1.20)"), "FlexWATCH - FW-1200 ");
  // At most 31 characters of the name follow the 12-character prefix, so a label never exceeds 43.
  EXPECT_EQ(SearchLabel(std::string(40, 'n')), "FlexWATCH - " + std::string(31, 'n'));
}

TEST(FwRequests, Texts) {
  // The key is written in hexadecimal with its 0x prefix. This text ends with the blank line that
  // closes the request, unlike the image write below, which stops after its last header.
  EXPECT_EQ(VideoRequest(0, 1, 0x1234abcd, "10.1.2.3", "cm9vdDp6ZXBo"),
            "GET /cgi-bin/fwstream.cgi?FwModId=0&PortId=1&PauseTime=0&Appkey=0x1234abcd&FwCgiVer=0x0001 HTTP/1.1\r\n"
            "User-Agent: KorvelVision\r\nHost: 10.1.2.3\r\nConnection: Keep-Alive\r\n"
            "Authorization: Basic cm9vdDp6ZXBo\r\n\r\n");
  EXPECT_EQ(ImageWriteRequest(0, 2, "Hue", -30, "10.1.2.3"),
            "GET /cgi-bin/admin/fwcamset.cgi?FwModId=0&PortId=2&Hue=-30&FwCgiVer=0x0001 HTTP/1.1\r\n"
            "User-Agent: KorvelVision\r\nHost: 10.1.2.3\r\nConnection: Keep-Alive");
  // The authorization becomes the last header, on a line of its own, and the joined text still has
  // no closing blank line.
  EXPECT_EQ(WithAuthorization(StreamSettingsRepeatRequest("h"), "Authorization: Digest x"),
            "GET /asp-get/fwvmdget.asp?FwModId=0 HTTP/1.1\r\nAccept: */*\r\nHost: h\r\nConnection: Keep-Alive\r\n"
            "Authorization: Digest x");
  // Only the start, the end and the lack of an Authorization line are pinned here; the headers in
  // between are not checked.
  const std::string ptz = PtzRequest(0, 771, 5, "cam");
  EXPECT_TRUE(ptz.starts_with(
      "GET /cgi-bin/fwptzctr.cgi?FwModId=0&PortId=0&PtzCode=771&PtzParm=5&RcvData=NO&FwCgiVer=0x0001 HTTP/1.1\r\n"))
      << ptz;
  // The helper adds the one Authorization line of the PTZ login.
  EXPECT_EQ(ptz.find("Authorization"), std::string::npos);
  EXPECT_TRUE(ptz.ends_with("\r\nHost: cam\r\nConnection: Keep-Live")) << ptz;
}

}  // namespace
}  // namespace flexwatch
