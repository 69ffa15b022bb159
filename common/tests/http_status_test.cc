// The status of an HTTP reply, read from its status line only.
#include <gtest/gtest.h>

#include "common/sock_helper.h"

namespace {

TEST(HttpStatus, FromTheStatusLine) {
  struct Case {
    const char* reply;
    // Zero stands for no usable status. The code must be exactly three digits after a single
    // space, ended by a space, a line end or the end of the text: "200" alone counts, "20" and
    // "2000" do not.
    int status;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", 200},
      {"HTTP/1.1 401 Unauthorized\r\n", 401},
      {"HTTP/1.1 404 Not Found\r\n\r\nthe page said 200 OK", 404},
      {"HTTP/1.0 200\r\n", 200},
      {"HTTP/1.0 200", 200},
      {"HTTP/2 503 x", 503},
      {"HTTP/1.0 200 OK", 200},
      {"", 0},
      {"HTTP/1.0 ", 0},
      {"HTTP/1.0 20", 0},
      {"HTTP/1.0 2000 OK", 0},
      {"HTTP/1.0 2x0 OK", 0},
      {"HTTP/ 200 OK", 0},
      {"HTTP/1.0  200 OK", 0},
      {"http/1.0 200 OK", 0},
      {"xx HTTP/1.0 200 OK", 0},
      {"garbage 200 here", 0},
      {"RTSP/1.0 200 OK", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(HttpStatusOfReply(c.reply), c.status) << c.reply;
}

TEST(SockTimeouts, ZeroMeansSevenSeconds) {
  // Zero is replaced by the default, so it cannot ask for no wait.
  EXPECT_EQ(EffectiveTimeoutMs(0), 7000u);
  EXPECT_EQ(EffectiveTimeoutMs(1500), 1500u);
}

}  // namespace
