// lilin_cam's readers of the camera's replies and its PTZ requests, table by table, bad inputs
// (truncated, oversized, malformed) among the rows.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "lilin_texts.h"

namespace lilin_cam {
namespace {

// The rows separate three outcomes: a refusal, a model text and neither. A number past the int
// range is still a number: it is held at 2147483647 and named as unlisted, as are 6, which falls
// in a table gap, and -1.
TEST(LilinTexts, ServerReplyTable) {
  struct Case {
    const char* name;
    std::string reply;
    bool refused;
    const char* model;  // nullptr: none
  } cases[] = {
      {"listed", "Model=13\r\n", false, "LILIN - IPS 3 Series(H.264)"},
      {"23 to 25 one name", "Model=24", false, "LILIN - DVR004"},
      {"unlisted number", "Model=6", false, "LILIN - Unknown(6)"},
      {"negative", "Model=-1", false, "LILIN - Unknown(-1)"},
      {"past the int range", "Model=99999999999", false, "LILIN - Unknown(2147483647)"},
      {"401 anywhere", "Model=13 401", true, nullptr},
      {"no number", "Model=", false, nullptr},
      {"truncated key", "Mode", false, nullptr},
      {"empty", "", false, nullptr},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same checks.
    SCOPED_TRACE(c.name);
    const Identity id = IdentifyServerReply(c.reply);
    EXPECT_EQ(id.refused, c.refused);
    // An assertion rather than an expectation: a missing model must end the test before the
    // dereference below.
    ASSERT_EQ(id.model.has_value(), c.model != nullptr);
    if (c.model) {
      EXPECT_EQ(*id.model, c.model);
    }
  }
}

// "outrate=0" has to come back as a present 0, while a missing key or one followed by "x" comes
// back empty; only the resolution falls back to 0 in both cases.
TEST(LilinTexts, StreamSettingsTable) {
  struct Case {
    std::string reply;
    std::optional<int> fps, videoStd;
    int resolution;
  } cases[] = {
      {"outrate=25&video_std=1&videoinresolution=2", 25, 1, 2},
      {"outrate=0&video_std=0", 0, 0, 0},
      {"videoinresolution=x", std::nullopt, std::nullopt, 0},
      {"", std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const StreamSettings s = ReadStreamSettings(c.reply);
    EXPECT_EQ(s.fps, c.fps);
    EXPECT_EQ(s.videoStd, c.videoStd);
    EXPECT_EQ(s.inputResolution, c.resolution);
  }
}

// Two kinds of failure are kept apart. Without a value attribute right after the id the result is
// empty, even when a later value="8554" is there; with one that holds no usable port it is 554.
// "65536" reaches the range check with five digits, the oversized number stops at six.
TEST(LilinTexts, SpookPortTable) {
  struct Case {
    const char* name;
    std::string page;
    std::optional<int> port;
  } cases[] = {
      {"number", "<input id=\"spook_port\" value=\"8554\">", 8554},
      {"single quotes, blanks", "<input id=\"spook_port\"   value='9000'>", 9000},
      {"unquoted", "<input id=\"spook_port\" value=7070>", 7070},
      {"no number", "<input id=\"spook_port\" value=\"\">", 554},
      {"zero", "<input id=\"spook_port\" value=\"0\">", 554},
      {"past the port range", "<input id=\"spook_port\" value=\"65536\">", 554},
      {"oversized number", "<input id=\"spook_port\" value=\"99999999999999\">", 554},
      {"truncated after value=", "<input id=\"spook_port\" value=", 554},
      {"value not next", "<input id=\"spook_port\" type=\"text\" value=\"8554\">", std::nullopt},
      {"truncated id", "<input id=\"spook_po", std::nullopt},
      {"no element", "<input id=\"http_port\" value=\"80\">", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SpookPort(c.page), c.port);
  }
}

// Both steps are checked as a chain, from reply text through rate code to samples per second. A
// reply without a rate gives 44100 because the missing code reads as 0, whereas the codes 3, 4, 7,
// 9 and -1 have no table row and give 0.
TEST(LilinTexts, AudioAndSampleRateTable) {
  struct Case {
    std::string reply;
    int codingType, rate;
  } cases[] = {
      {"audio_coding_type=1&audio_sample_rate=8", 1, 8000},
      {"audio_coding_type=0&audio_sample_rate=3", 0, 0},
      {"audio_coding_type=0", 0, 44100},  // no rate: code 0
      {"audio_sample_rate=1", 0, 48000},
      {"audio_sample_rate=2", 0, 32000},
      {"audio_sample_rate=5", 0, 24000},
      {"audio_sample_rate=6", 0, 16000},
      {"audio_sample_rate=4", 0, 0},
      {"audio_sample_rate=7", 0, 0},
      {"audio_sample_rate=9", 0, 0},
      {"audio_sample_rate=-1", 0, 0},
      {"", 0, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const AudioSettings a = ReadAudioSettings(c.reply);
    EXPECT_EQ(a.codingType, c.codingType);
    EXPECT_EQ(SampleRate(a.rateCode), c.rate);
  }
}

// H.264 needs both an H.264 model and resolution 0 or 2. The row with resolution 1 and those with
// a JPEG model check that failing either condition gives MJPEG at width 352, with the height still
// following the video standard.
TEST(LilinTexts, PictureTable) {
  struct Case {
    bool h264;
    int resolution;
    bool ntsc;
    CODEC_TYPE codec;
    int width, height;
  } cases[] = {
      {true, 0, true, CODEC_H264, 720, 480},   {true, 0, false, CODEC_H264, 720, 576},
      {true, 2, true, CODEC_H264, 352, 240},   {true, 2, false, CODEC_H264, 352, 288},
      {true, 1, false, CODEC_MJPEG, 352, 288}, {false, 0, true, CODEC_MJPEG, 352, 240},
      {false, 2, false, CODEC_MJPEG, 352, 288},
  };
  for (const Case& c : cases) {
    const Picture p = ChoosePicture(c.h264, c.resolution, c.ntsc);
    EXPECT_EQ(p.codec, c.codec);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
  }
}

TEST(LilinTexts, InputStates) {
  // 7 occurs nowhere in the reply, so a 7 left afterwards shows an element that was not written.
  std::array<int, 6> states{7, 7, 7, 7, 7, 7};
  // Inputs 1, 3 and 6 are read as 1, 0 and 1. Inputs 2 and 5 are not named, input 4 has no number
  // after its key, and "input11=0" must not be taken for input 1.
  ReadInputStates("input1=1&input11=0&input3=0&input6=1&input4=", states);
  EXPECT_EQ(states, (std::array<int, 6>{1, 7, 0, 7, 7, 1}));
  // No count: nothing read.
  std::array<int, 6> none{7, 7, 7, 7, 7, 7};
  // The span is empty but points at a real array, so a write despite the zero length would show in
  // none[0].
  ReadInputStates("input1=1", std::span<int>(none.data(), 0));
  EXPECT_EQ(none[0], 7);
}

// Each command is checked for its exact request line and its need of a stop, which only the iris
// and focus steps have, not their automatic modes. The extreme rows check the 64-bit arithmetic:
// the lowest int as pan speed is negated to 2147483648, and the highest preset is raised by one to
// the same number.
TEST(LilinTexts, PtzRequestTable) {
  struct Case {
    PtzCommand command;
    // Pan 3 and tilt 5 differ in the movement rows, so a request built with the wrong speed fails;
    // the zoom rows carry them too and must still send 2 or -2.
    int pan, tilt, preset;
    // Presets are given from 0 and sent from 1: 0 becomes set_preset=1 with the name rqpreset01,
    // and 11 becomes goto_preset=12. The two-digit padding is a minimum, so longer numbers are
    // kept whole.
    const char* request;
    bool stop;
  } cases[] = {
      {PtzCommand::kPanLeft, 3, 5, 0, "GET /control?camid=1&rpan=-3 HTTP/1.1", false},
      {PtzCommand::kPanRight, 3, 5, 0, "GET /control?camid=1&rpan=3 HTTP/1.1", false},
      {PtzCommand::kTiltUp, 3, 5, 0, "GET /control?camid=1&rtilt=5 HTTP/1.1", false},
      {PtzCommand::kTiltDown, 3, 5, 0, "GET /control?camid=1&rtilt=-5 HTTP/1.1", false},
      {PtzCommand::kPanLeft, -2147483647 - 1, 0, 0, "GET /control?camid=1&rpan=2147483648 HTTP/1.1", false},
      {PtzCommand::kZoomIn, 3, 5, 0, "GET /control?camid=1&rzoom=-2 HTTP/1.1", false},
      {PtzCommand::kZoomOut, 3, 5, 0, "GET /control?camid=1&rzoom=2 HTTP/1.1", false},
      {PtzCommand::kSetPreset, 0, 0, 0, "GET /ptzpreset?camid=1&set_preset=1&set_presetname=rqpreset01 HTTP/1.1",
       false},
      {PtzCommand::kSetPreset, 0, 0, 2147483647,
       "GET /ptzpreset?camid=1&set_preset=2147483648&set_presetname=rqpreset2147483648 HTTP/1.1", false},
      {PtzCommand::kGotoPreset, 0, 0, 11, "GET /ptzpreset?camid=1&goto_preset=12 HTTP/1.1", false},
      {PtzCommand::kIrisOpen, 0, 0, 0, "GET /camera?camid=1&iris=1 HTTP/1.1", true},
      {PtzCommand::kIrisClose, 0, 0, 0, "GET /camera?camid=1&iris=-1 HTTP/1.1", true},
      {PtzCommand::kIrisAutoOn, 0, 0, 0, "GET /camera?camid=1&autoiris=1 HTTP/1.1", false},
      {PtzCommand::kIrisAutoOff, 0, 0, 0, "GET /camera?camid=1&autoiris=-1 HTTP/1.1", false},
      {PtzCommand::kFocusFar, 0, 0, 0, "GET /camera?camid=1&focus=1 HTTP/1.1", true},
      {PtzCommand::kFocusNear, 0, 0, 0, "GET /camera?camid=1&focus=-1 HTTP/1.1", true},
      {PtzCommand::kFocusAutoOn, 0, 0, 0, "GET /camera?camid=1&autofocus=1 HTTP/1.1", false},
      {PtzCommand::kFocusAutoOff, 0, 0, 0, "GET /camera?camid=1&autofocus=-1 HTTP/1.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(PtzRequest(c.command, c.pan, c.tilt, c.preset), c.request);
    EXPECT_EQ(PtzNeedsStop(c.command), c.stop);
  }
}

}  // namespace
}  // namespace lilin_cam
