// The skeleton's pure pieces: the stream number of a model text and the stream flag of a status.
#include "rtsp_skeleton/rtsp_device.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using rtsp_cgi::StreamMarker;

struct MarkerCase {
  const char* model;  // nullptr: no model text
  StreamMarker marker;
  int current;
  int expected;
};

TEST(StreamNumberFromModel, EachMarkerReadsItsForm) {
  const MarkerCase cases[] = {
      {"X(Stream2)", StreamMarker::kStream, 1, 2},
      {"Stream", StreamMarker::kStream, 3, 1},        // the word alone selects 1
      {"CAM-100 Stream3", StreamMarker::kStream, 1, 3},
      {"StreamX", StreamMarker::kStream, 2, 1},
      {"CAM-100", StreamMarker::kStream, 2, 2},       // no marker keeps the last
      {"", StreamMarker::kStream, 2, 2},
      {nullptr, StreamMarker::kStream, 2, 2},
      {"stream2", StreamMarker::kStream, 4, 4},       // the marker is matched as written
      {"X(Stream2)", StreamMarker::kParenStream, 1, 2},
      {"X(Stream)", StreamMarker::kParenStream, 3, 3},  // without a number the number stays
      {"X Stream2", StreamMarker::kParenStream, 1, 1},
      {nullptr, StreamMarker::kParenStream, 5, 5},
      {"X(Stream2)", StreamMarker::kNone, 1, 1},
      {"Stream0", StreamMarker::kStream, 1, 0},
      {"Stream-4", StreamMarker::kStream, 1, -4},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.model ? c.model : "(null)");
    EXPECT_EQ(rtsp_cgi::StreamNumberFromModel(c.model, c.marker, c.current), c.expected);
  }
}

// Model texts are the host's; the reader stays inside them whatever they hold.
TEST(StreamNumberFromModel, OversizedAndOverflowingTexts) {
  const std::string longText = std::string(100000, 'S') + "Stream7";
  EXPECT_EQ(rtsp_cgi::StreamNumberFromModel(longText.c_str(), StreamMarker::kStream, 1), 7);
  const std::string huge = "Stream99999999999999999999";
  EXPECT_EQ(rtsp_cgi::StreamNumberFromModel(huge.c_str(), StreamMarker::kStream, 1), INT_MAX);
  const std::string truncated = "(Stream";
  EXPECT_EQ(rtsp_cgi::StreamNumberFromModel(truncated.c_str(), StreamMarker::kParenStream, 6), 6);
}

TEST(StreamDeliversAfterStatus, LossCodesTurnTheFlagOff) {
  for (int code : {80, 82, 85, 86, 91, 92, 93, 94, 95, 96}) EXPECT_FALSE(rtsp_cgi::StreamDeliversAfterStatus(code)) << code;
  for (int code : {0, 1, 81, 83, 84, 87, 90, 97, -1, INT_MAX}) EXPECT_TRUE(rtsp_cgi::StreamDeliversAfterStatus(code)) << code;
}

}  // namespace
