// The EverFocus command texts and reply values, with truncated and malformed replies, and the PTZ
// serial texts.
#include <gtest/gtest.h>

#include <string>

#include "everfocus_xml.h"

namespace {

using namespace everfocus;

// The optional second argument goes inside the CMD element right after the code, so a command's
// parameters stay within its XML. The result is the bare request line, with no line end.
TEST(EverFocusXml, CommandRequest) {
  EXPECT_EQ(CommandRequest("00070101"), "GET /cgi-bin/cgiStream?video=2&xml=<CMD>00070101</CMD> HTTP/1.1");
  EXPECT_EQ(CommandRequest("00060403", "<ALMID>1<ACT>RESET</ACT></ALMID>"),
            "GET /cgi-bin/cgiStream?video=2&xml=<CMD>00060403<ALMID>1<ACT>RESET</ACT></ALMID></CMD> HTTP/1.1");
}

// Separates a reply without the CID tag (kAbsent) from a tag with nothing after it (kEmpty). The
// closing tag is optional, since the end of the reply also ends an id. A space, an ampersand or a
// line break makes the id kUnsafe and leaves it empty, because the id becomes part of a later
// request line. A 100-character id is cut to 63 and still counts as found.
TEST(EverFocusXml, SessionIdTable) {
  using State = SessionId::State;
  struct Case {
    std::string reply;
    State state;
    std::string id;
  } cases[] = {
      {"<CID>S0123</CID>", State::kFound, "S0123"},
      {"<CID>a-b_c.d~9", State::kFound, "a-b_c.d~9"},
      {"<CID></CID>", State::kEmpty, ""},
      {"<CID>a b</CID>", State::kUnsafe, ""},
      {"<CID>a&x=1</CID>", State::kUnsafe, ""},
      {"<CID>a\r\nX: y</CID>", State::kUnsafe, ""},
      {"<CID>" + std::string(100, 'k') + "</CID>", State::kFound, std::string(63, 'k')},
      {"no session", State::kAbsent, ""},
      {"<CID>", State::kEmpty, ""},
  };
  for (const Case& c : cases) {
    auto s = ParseSessionId(c.reply);
    EXPECT_EQ(s.state, c.state) << c.reply;
    EXPECT_EQ(s.id, c.id) << c.reply;
  }
}

TEST(EverFocusXml, ModelName) {
  EXPECT_EQ(ParseModelName("<MODELNAME>EQN2101</MODELNAME>"), "EQN2101");
  // A name without its closing tag is still read, and 40 characters are cut to 31.
  EXPECT_EQ(ParseModelName("<MODELNAME>" + std::string(40, 'M')), std::string(31, 'M'));
  EXPECT_FALSE(ParseModelName("<MODELNAME></MODELNAME>"));
  EXPECT_FALSE(ParseModelName("<MODEL>x"));
}

// Entry i describes STREAMID i + 1, so t[0] is stream 1 and t[3] stays not found because the reply
// stops at stream 3.
TEST(EverFocusXml, StreamTable) {
  const std::string reply =
      "<STREAMID>1<ENABLE>TRUE</ENABLE><FORMAT>MPEG4</FORMAT><FRAMERATE>25</FRAMERATE><RESOLUTION>704x480</RESOLUTION>"
      "<STREAMID>2<ENABLE>FALSE</ENABLE><FORMAT>MJPEG</FORMAT><RESOLUTION>bad</RESOLUTION>"
      "<STREAMID>3<FORMAT>H264</FORMAT>";
  auto t = ParseStreamTable(reply);
  EXPECT_TRUE(t[0].found);
  EXPECT_EQ(t[0].enabled, 1);
  EXPECT_EQ(t[0].codec, CODEC_MPEG4);
  EXPECT_EQ(t[0].framesPerSecond, 25);
  EXPECT_EQ(t[0].width, 704);
  EXPECT_EQ(t[0].height, 480);
  // Each entry reads to the end of the reply, so a later stream's enable counts (the camera
  // lists its streams in order).
  EXPECT_EQ(t[1].codec, CODEC_MJPEG);
  // A resolution that does not parse gives width 0, and the missing FRAMERATE below likewise gives
  // 0.
  EXPECT_EQ(t[1].width, 0);
  EXPECT_EQ(t[1].framesPerSecond, 0);
  EXPECT_EQ(t[2].codec, CODEC_H264);
  EXPECT_FALSE(t[3].found);
  auto empty = ParseStreamTable("");
  EXPECT_FALSE(empty[0].found);
  // The reply ends right after a tag, so there are no digits to read and the rate must come out as
  // 0.
  auto truncated = ParseStreamTable("<STREAMID>1<FRAMERATE>");
  EXPECT_EQ(truncated[0].framesPerSecond, 0);
}

// The result is ordered contrast, brightness, saturation, hue, whatever the order in the reply. A
// value counts only when an equals sign and a number follow the tag, and a negative number is
// accepted.
TEST(EverFocusXml, ImageValues) {
  auto v = ParseImageValues("<BRIGHTNESS>=40<SATURATION>=50<CONTRAST>=60<HUE>=-7");
  EXPECT_EQ(v[0], 60);
  EXPECT_EQ(v[1], 40);
  EXPECT_EQ(v[2], 50);
  EXPECT_EQ(v[3], -7);
  auto bad = ParseImageValues("<BRIGHTNESS>40<CONTRAST>=x<HUE>=");
  EXPECT_FALSE(bad[0]);
  EXPECT_FALSE(bad[1]);
  EXPECT_FALSE(bad[3]);
}

// The fifth byte of a pan or tilt is ten times the speed, so 10 gives 0x64. The last byte is the
// sum of the others, cut to seven bits: 0xFA + 0x03 + 0x20 + 0x64 = 0x181, which gives 0x01. A
// tilt of 30 is first clamped to 23 and sends 0xE6, which keeps the product within one byte. A
// tilt's stop carries the command byte of the opposite tilt.
TEST(EverFocusXml, PtzTexts) {
  struct Case {
    unsigned message;
    int pan, tilt, preset;
    const char* start;
    const char* stop;  // nullptr: none
  } cases[] = {
      {kPanLeft, 10, 10, 0, "<TEXT>0xFA:0x03:0x20:0x00:0x64:0x00:0x01</TEXT>", "<TEXT>0xFA:0x03:0x20:0x00:0x00:0x00:0x1D</TEXT>"},
      {kPanRight, 23, 10, 0, "<TEXT>0xFA:0x04:0x20:0x00:0xE6:0x00:0x04</TEXT>", "<TEXT>0xFA:0x04:0x20:0x00:0x00:0x00:0x1E</TEXT>"},
      {kTiltUp, 1, 5, 0, "<TEXT>0xFA:0x01:0x20:0x00:0x32:0x00:0x4D</TEXT>", "<TEXT>0xFA:0x02:0x20:0x00:0x00:0x00:0x1C</TEXT>"},
      {kTiltDown, 1, 30, 0, "<TEXT>0xFA:0x02:0x20:0x00:0xE6:0x00:0x02</TEXT>", "<TEXT>0xFA:0x01:0x20:0x00:0x00:0x00:0x1B</TEXT>"},
      {kZoomIn, 1, 1, 0, "<TEXT>0xFA:0x0B:0x20:0x00:0x40:0x00:0x65</TEXT>", "<TEXT>0xFA:0x0B:0x20:0x00:0x00:0x00:0x25</TEXT>"},
      {kGotoPreset, 1, 1, 1, "<TEXT>0xFA:0x76:0x20:0x00:0x01:0x00:0x11</TEXT>", nullptr},
      {kSetPreset, 1, 1, 192, "<TEXT>0xFA:0x75:0x20:0x00:0xC0:0x00:0x4F</TEXT>", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PtzStartText(c.message, c.pan, c.tilt, c.preset), c.start) << c.message;
    auto stop = PtzStopText(c.message);
    // Preset commands have no stop text, so the optional result must be empty for them.
    if (c.stop) {
      EXPECT_EQ(stop, c.stop) << c.message;
    } else {
      EXPECT_FALSE(stop) << c.message;
    }
  }
  EXPECT_FALSE(PtzStartText(0, 1, 1, 1));
  EXPECT_FALSE(PtzStartText(13, 1, 1, 1));
  EXPECT_EQ(ClampPtzSpeed(30), 23);
  EXPECT_EQ(ClampPtzSpeed(-5), 1);
  // Zero passes through unchanged, while a negative speed is raised to 1.
  EXPECT_EQ(ClampPtzSpeed(0), 0);
  // Each byte its low eight bits.
  EXPECT_EQ(FormatPtzBytes(0x1FA, 0x103, 0x164), "<TEXT>0xFA:0x03:0x20:0x00:0x64:0x00:0x01</TEXT>");
}

}  // namespace
