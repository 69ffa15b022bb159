// Request texts and the readers of the device's pages.
#include <gtest/gtest.h>

#include "appro_protocol.h"

namespace {

TEST(ApproProtocol, StreamRequests) {
  // The tail shared by the three stream kinds, so the comparisons below differ only in path,
  // channel and audio flag. The login is passed in already encoded and must appear unchanged after
  // "Basic ".
  const std::string common =
      " HTTP/1.1\r\nAccept: */*\r\nAccept-Language: zh-tw\r\nUser-Agent: KorvelVision (www.korvelvision.example)\r\n"
      "Host: 10.0.0.5\r\nConnection: Keep-Alive\r\nAuthorization: Basic QWRtaW46NTE3Mg==\r\n\r\n";
  EXPECT_EQ(appro::BuildStreamRequest(appro::StreamKind::kH264, 0, 1, "10.0.0.5", "QWRtaW46NTE3Mg=="),
            "GET /avc.cgi?ch=0&audiostream=1" + common);
  // Channel and audio flag come in that order: 1, 0 must give ch=1&audiostream=0. The other two
  // calls use different pairs, so swapped arguments would show.
  EXPECT_EQ(appro::BuildStreamRequest(appro::StreamKind::kMpeg4, 1, 0, "10.0.0.5", "QWRtaW46NTE3Mg=="),
            "GET /ipcam/mpeg4.cgi?ch=1&audiostream=0" + common);
  EXPECT_EQ(appro::BuildStreamRequest(appro::StreamKind::kMjpeg, 2, 0, "10.0.0.5", "QWRtaW46NTE3Mg=="),
            "GET /ipcam/sjpeg.cgi?ch=2&audiostream=0" + common);
}

TEST(ApproProtocol, PageRequests) {
  // Unlike the stream requests, the identify and image write texts stop right after Keep-Alive,
  // with no line end, blank line or login; the identify text has no Host line either. The
  // comparison is exact, so adding any of these fails here.
  EXPECT_EQ(std::string(appro::kIdentifyRequest),
            "GET / HTTP/1.1\r\nAccept: */*\r\nAccept-Language: zh-tw\r\n"
            "User-Agent: KorvelVision (www.korvelvision.example)\r\nConnection: Keep-Alive");
  EXPECT_EQ(appro::BuildImageWriteRequest("saturation", 96, "10.0.0.5"),
            "GET /vb.htm?saturation=96 HTTP/1.1\r\nAccept: */*\r\nAccept-Language: zh-tw\r\n"
            "User-Agent: KorvelVision (www.korvelvision.example)\r\nHost: 10.0.0.5\r\nConnection: Keep-Alive");
  // The first 27 characters are the request line with its CRLF; the headers after it are not
  // compared.
  EXPECT_EQ(appro::BuildImageReadRequest("10.0.0.5").substr(0, 27), "GET /imgtune.htm HTTP/1.1\r\n");
}

// The two page tests are independent: a page with another control can still carry the H.264 mark,
// and the Appro control alone does not imply it.
TEST(ApproProtocol, StartPage) {
  struct Case {
    const char* page;
    bool appro, h264;
  };
  const Case cases[] = {
      {"<OBJECT CODEBASE=\"/VDControl.CAB#version=1,0,0,1\"> var is264=1;", true, true},
      {"<OBJECT CODEBASE=\"/VDControl.CAB#version=1\">", true, false},
      {"<OBJECT CODEBASE=/VDControl.CAB#>", false, false},          // no quote
      {"<OBJECT CODEBASE=\"/Other.CAB#\"> is264", false, true},
      {"codebase=\"/VDControl.CAB#\"", false, false},              // the text is exact
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appro::PageIsApproDevice(c.page), c.appro) << c.page;
    EXPECT_EQ(appro::PageMarksH264(c.page), c.h264) << c.page;
  }
}

TEST(ApproProtocol, VbValues) {
  // Separates two ways of having no value: a reply without the OK answer leaves unreadable false,
  // while an answer whose value has no digits sets it.
  struct Case {
    const char* reply;
    const char* name;
    std::optional<int> value;
    bool unreadable;
  };
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\nOK getformat=1'", "getformat", 1, false},
      {"OK getformat=0", "getformat", 0, false},
      {"OK getmaxchannel=3\r\n", "getmaxchannel", 3, false},
      {"OK getmaxchannel=x", "getmaxchannel", std::nullopt, true},
      {"OK getmaxchannel=", "getmaxchannel", std::nullopt, true},
      {"NG getformat", "getformat", std::nullopt, false},
      {"OK getformat=99999999999999999999", "getformat", 2147483647, false},
      {"", "getformat", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Reset for each row, so a true from one reply cannot pass for the result of the next.
    bool unreadable = false;
    // Digits count up to the first other character, so "1'" reads as 1. A number too large for int
    // is held at 2147483647 instead of wrapping.
    EXPECT_EQ(appro::ParseVbValue(c.reply, c.name, &unreadable), c.value) << c.reply;
    EXPECT_EQ(unreadable, c.unreadable) << c.reply;
  }
}

TEST(ApproProtocol, ImageSettings) {
  // The results are indexed contrast, brightness, saturation, hue, whatever the order in the page.
  // The second DCL block holds a different brightness, 9, so reading the wrong block would show.
  auto v = appro::ParseImageSettings(
      "var a={contrast:\"120\",x:1}; DCL_1={brightness:\"64\"}; DCL_2={brightness:\"9\"}; saturation:\"200\"; hue:\"7\"");
  EXPECT_EQ(v[0], 120);
  EXPECT_EQ(v[1], 64);  // brightness of the first DCL block only
  EXPECT_EQ(v[2], 200);
  EXPECT_EQ(v[3], 7);

  auto partial = appro::ParseImageSettings("contrast:\"\" brightness:\"5\" saturation:\"abc\" hue:\"12");
  // EXPECT_FALSE here tests that the optional is empty, not that the value is zero; the 0 in
  // partial[2] is a value that was found.
  EXPECT_FALSE(partial[0]);      // empty value
  EXPECT_FALSE(partial[1]);      // not in a DCL_1 block
  EXPECT_EQ(partial[2], 0);      // a text without digits reads as 0
  EXPECT_EQ(partial[3], 12);     // value up to the end of the page
  // A value of 20000 digits must still be found whole and clamped to the int maximum.
  std::string huge = "contrast:\"" + std::string(20000, '9') + "\"";
  EXPECT_EQ(appro::ParseImageSettings(huge)[0], 2147483647);
}

}  // namespace
