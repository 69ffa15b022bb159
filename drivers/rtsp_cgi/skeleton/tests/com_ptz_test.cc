// The com/ptz.cgi request table and the resolution codes, as pure functions.
#include "com_ptz/com_ptz.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Walks the actions 0 to 14 and then values outside them, including both ends of int, which must
// give no request. The value matters only for the presets (6 and 7) and the switches (10 and 13);
// for action 10 only 1 means on, so 2 gives off.
TEST(ComPtzRequest, EveryActionAndNothingOutside) {
  struct Case {
    int action, value;
    const char* request;  // nullptr: nothing is sent
  } cases[] = {
      {0, 0, "GET /com/ptz.cgi?move=left HTTP/1.1"},
      {1, 0, "GET /com/ptz.cgi?move=right HTTP/1.1"},
      {2, 0, "GET /com/ptz.cgi?move=up HTTP/1.1"},
      {3, 0, "GET /com/ptz.cgi?move=down HTTP/1.1"},
      {4, 0, "GET /com/ptz.cgi?rZoomIn=5 HTTP/1.1"},
      {5, 0, "GET /com/ptz.cgi?rZoomOut=-5 HTTP/1.1"},
      {6, 5, "GET /com/ptzconfig.cgi?setserverpresetno=5 HTTP/1.1"},
      {7, 5, "GET /com/ptz.cgi?gotoserverpresetno=5 HTTP/1.1"},
      {7, -1, "GET /com/ptz.cgi?gotoserverpresetno=-1 HTTP/1.1"},
      {8, 0, "GET /com/ptz.cgi?riris=5 HTTP/1.1"},
      {9, 0, "GET /com/ptz.cgi?riris=-5 HTTP/1.1"},
      {10, 1, "GET /com/ptz.cgi?autoiris=on HTTP/1.1"},
      {10, 0, "GET /com/ptz.cgi?autoiris=off HTTP/1.1"},
      {10, 2, "GET /com/ptz.cgi?autoiris=off HTTP/1.1"},
      {11, 0, "GET /com/ptz.cgi?rfocus=-5 HTTP/1.1"},
      {12, 0, "GET /com/ptz.cgi?rfocus=5 HTTP/1.1"},
      {13, 1, "GET /com/ptz.cgi?autofocus=on HTTP/1.1"},
      {13, 0, "GET /com/ptz.cgi?autofocus=off HTTP/1.1"},
      {14, 0, "GET /com/ptz.cgi?move=home HTTP/1.1"},
      {15, 0, nullptr},
      {-1, 0, nullptr},
      {INT_MAX, 0, nullptr},
      {INT_MIN, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const auto request = com_ptz::ComPtzRequest(c.action, c.value);
    if (!c.request) {
      EXPECT_FALSE(request.has_value());
      // The sender must refuse the same actions as the request builder; the null last argument
      // means that no socket set is passed.
      EXPECT_FALSE(com_ptz::SendComPtzCommand({"127.0.0.1", 1, "", ""}, c.action, c.value, nullptr));
      continue;
    }
    // Stops the test before an empty optional is read below.
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(*request, c.request);
  }
}

// Codes 0 and 2 to 7 have a size; 1 lies inside the range and is still unknown, so a plain range
// check would not pass.
TEST(ResolutionCodeToSize, KnownCodesAndTheStoredSizeForOthers) {
  struct Case {
    int code;
    bool known;
    int width, height;
  } cases[] = {
      {0, true, 1280, 1024}, {1, false, 11, 22},  {2, true, 704, 576},   {3, true, 640, 480},
      {4, true, 352, 288},   {5, true, 320, 240}, {6, true, 176, 144},   {7, true, 160, 128},
      {8, false, 11, 22},    {-1, false, 11, 22}, {INT_MAX, false, 11, 22}, {INT_MIN, false, 11, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // 11 by 22 is no size in the table, so a write made for an unknown code would show.
    int width = 11, height = 22;
    EXPECT_EQ(com_ptz::ResolutionCodeToSize(c.code, &width, &height), c.known);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

}  // namespace
