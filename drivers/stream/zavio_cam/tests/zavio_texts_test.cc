// zavio_cam's readers of the camera's parameter replies and stream status line, and its requests,
// table by table, bad inputs (truncated, oversized, malformed) among the rows.
#include <gtest/gtest.h>

#include <string>

#include "zavio_texts.h"

namespace zavio {
namespace {

// A view without a copy: the string must outlive the span, as the table rows do in the loop that
// uses it.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The model is "ZAVIO - " followed by the product number up to its dash, cut to 63 characters:
// F3110-M becomes "ZAVIO - F3110". A value of "-X" still gives a model, the bare prefix, whereas
// an empty value gives none. The refused flag is separate from a missing model: the ERROR reply
// sets it, while truncated and empty replies leave it clear.
TEST(ZavioTexts, ProductReplyTable) {
  struct Case {
    std::string reply;
    bool refused;
    std::optional<std::string> model;
  } cases[] = {
      {"root.General.Brand.ProdNbr=F3110-M\r\n", false, "ZAVIO - F3110"},
      {"root.General.Brand.ProdNbr=D5110\r\n", false, "ZAVIO - D5110"},
      {"root.General.Brand.ProdNbr=-X\r\n", false, "ZAVIO - "},
      {"root.General.Brand.ProdNbr=" + std::string(100, 'A'), false, "ZAVIO - " + std::string(63, 'A')},
      {"root.General.Brand.ProdNbr=\r\nroot.Other=1", false, std::nullopt},  // an empty value takes no other line
      {"# ERROR: no such group", true, std::nullopt},
      {"root.General.Brand.ProdNbr=", false, std::nullopt},
      {"root.General.Brand", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const Identity id = IdentifyProductReply(c.reply);
    EXPECT_EQ(id.refused, c.refused);
    EXPECT_EQ(id.model, c.model);
  }
}

TEST(ZavioTexts, StreamSettingsTable) {
  // The two viewer ports differ on purpose, so that a swap would show: HTTPViewerPort feeds
  // mpeg4Port (8090) and HTTPViewerPort2 feeds mjpegPort (8070).
  const std::string full =
      "root.Audio.AudioSource.A0.AudioEncoding=g721\r\nroot.Image.I0.Appearance.Resolution=1280x1024\r\n"
      "root.General.Network.UPnP.NATTraversal.HTTPViewerPort=8090\r\n"
      "root.General.Network.UPnP.NATTraversal.HTTPViewerPort2=8070\r\n"
      "root.General.Network.RTSP.Enabled=1\r\nroot.General.Network.RTSP.R0.Port=554\r\n";
  const StreamSettings s = ReadStreamSettings(full);
  EXPECT_EQ(s.mpeg4Port, 8090);
  EXPECT_EQ(s.mjpegPort, 8070);
  EXPECT_EQ(s.rtspPort, 554);
  EXPECT_EQ(s.rtspEnabled, 1);
  ASSERT_TRUE(s.resolution);
  EXPECT_EQ(*s.resolution, std::make_pair(1280, 1024));
  EXPECT_EQ(s.audioCodec, static_cast<CODEC_TYPE>(0x1400));

  // Each row holds at most one setting, which shows that a missing line leaves its field unset. An
  // audio name has to match whole, so g7111 gives no codec, yet an empty value counts as g711. A
  // resolution needs both numbers and no space between them; 99999999999 does not fit a 32-bit int
  // and gives no resolution instead of a wrapped one.
  struct Case {
    std::string reply;
    std::optional<std::pair<int, int>> resolution;
    std::optional<CODEC_TYPE> audio;
  } cases[] = {
      {"root.Audio.AudioSource.A0.AudioEncoding=g711", std::nullopt, static_cast<CODEC_TYPE>(0x700)},
      {"root.Audio.AudioSource.A0.AudioEncoding=g723", std::nullopt, static_cast<CODEC_TYPE>(0xA00)},
      {"root.Audio.AudioSource.A0.AudioEncoding=aac", std::nullopt, std::nullopt},
      {"root.Audio.AudioSource.A0.AudioEncoding=g7111", std::nullopt, std::nullopt},
      {"root.Audio.AudioSource.A0.AudioEncoding=", std::nullopt, static_cast<CODEC_TYPE>(0x700)},
      {"root.Image.I0.Appearance.Resolution=640 x480", std::nullopt, std::nullopt},
      {"root.Image.I0.Appearance.Resolution=640x", std::nullopt, std::nullopt},
      {"root.Image.I0.Appearance.Resolution=x480", std::nullopt, std::nullopt},
      {"root.Image.I0.Appearance.Resolution=99999999999x1", std::nullopt, std::nullopt},
      {"root.Image.I0.Appearance.Resolution=352x240", std::make_pair(352, 240), std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const StreamSettings t = ReadStreamSettings(c.reply);
    EXPECT_EQ(t.resolution, c.resolution);
    EXPECT_EQ(t.audioCodec, c.audio);
  }
}

// The consumed count tells the caller where the rest of the reply header starts, so it includes
// filler before the status line and the line end after it. "HTTP/1.1 200 OK" is 15 bytes and its
// line end 2, which makes 17; with "xx" in front, the 401 line makes 2 + 25 + 2 = 29. Bytes after
// the line, such as "rest", are not counted.
TEST(ZavioTexts, StreamStatusTable) {
  using State = StatusLine::State;
  // kNeedMore asks for more bytes, kFailed gives up, and both leave code and consumed at 0. An
  // unfinished line may still be completed, but an overlong one or 10300 bytes without a status
  // line end the search, so a stream of filler cannot keep the reader waiting for good. A status
  // such as 500 is still found, with its code reported as 0.
  struct Case {
    const char* name;
    std::string bytes;
    State state;
    int code;
    size_t consumed;
  } cases[] = {
      {"HTTP/1.0 200", "HTTP/1.0 200 OK\r\nrest", State::kFound, 200, 17},
      {"HTTP/1.1 200", "HTTP/1.1 200 OK\r\n", State::kFound, 200, 17},
      {"after filler", "xxHTTP/1.0 401 Unauthorized\r\n", State::kFound, 401, 29},
      {"404", "HTTP/1.1 404 Not Found\r\n", State::kFound, 404, 24},
      {"other status", "HTTP/1.0 500 Error\r\n", State::kFound, 0, 20},
      {"no reason", "HTTP/1.0 200\r\n", State::kFound, 200, 14},
      {"truncated version", "HTTP/1.", State::kNeedMore, 0, 0},
      {"truncated line", "HTTP/1.0 200 O", State::kNeedMore, 0, 0},
      {"line too long", "HTTP/1.0 200 " + std::string(40, 'O') + "\r\n", State::kFailed, 0, 0},
      {"no status within the window", std::string(10300, 'z'), State::kFailed, 0, 0},
      {"HTTP/2 is no status line here", "HTTP/2 200\r\n", State::kNeedMore, 0, 0},
      {"empty", "", State::kNeedMore, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StatusLine s = ParseStreamStatus(Bytes(c.bytes));
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.consumed, c.consumed);
  }
}

// The rows "x-video/x" and "application/video" mark the limits of the match: the word may stand
// after other text, but it needs the slash behind it.
TEST(ZavioTexts, PartKindTable) {
  struct Case {
    const char* type;
    std::optional<PartKind> kind;
  } cases[] = {
      {"image/jpeg", PartKind::kMjpeg}, {"video/mp4v-es", PartKind::kMpeg4}, {"audio/basic", PartKind::kAudio},
      {"x-video/x", PartKind::kMpeg4},  {"text/plain", std::nullopt},       {"application/video", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PartKindOf(c.type), c.kind) << c.type;
}

TEST(ZavioTexts, PresetNames) {
  PresetNames names;
  // An old entry the reply does not mention must be emptied, so that labels from an earlier
  // reading do not survive.
  names[5] = "stale";
  // P2 and P3 show that an empty label and one merely beginning with "None" are both stored as
  // "None", unlike a preset missing from the reply, which becomes an empty string. P10 checks that
  // a two-digit index is not taken for P1, and P48 lies one past the last index checked.
  ReadPresetNames("root.PTZ.PresetPos.P0.Label=None\r\nroot.PTZ.PresetPos.P1.Label=Gate&Yard\r\n"
                  "root.PTZ.PresetPos.P2.Label=\r\nroot.PTZ.PresetPos.P3.Label=Nonesuch\r\n"
                  "root.PTZ.PresetPos.P10.Label=Ten\r\nroot.PTZ.PresetPos.P47.Label=" + std::string(40, 'L') +
                      "\r\nroot.PTZ.PresetPos.P48.Label=Past\r\n",
                  &names);
  EXPECT_EQ(names[0], "None");
  EXPECT_EQ(names[1], "Gate&Yard");
  EXPECT_EQ(names[2], "None");
  EXPECT_EQ(names[3], "None");
  EXPECT_EQ(names[5], "");
  EXPECT_EQ(names[10], "Ten");
  EXPECT_EQ(names[47], std::string(31, 'L'));  // at most 31 characters
}

TEST(ZavioTexts, PtzRequestTable) {
  // The tail stops without a line end, so the text is not yet a complete request;
  // BuildStreamRequest, by contrast, ends with the blank line.
  const std::string tail = "\r\nUser-Agent: KorvelVision (www.korvelvision.example)\r\nConnection: Close";
  // The value matters to the speed and set-preset rows, the name to the goto rows. In a label, "&"
  // has to become %26, or it would start another query parameter. A label with a line break is
  // refused, since it would split the request line and add a header of its own.
  struct Case {
    PtzOp op;
    int value;
    std::string name;
    const char* line;  // nullptr: refused
  } cases[] = {
      {PtzOp::kTiltUp, 0, "", "GET /cgi-bin/operator/ptzset?move=up HTTP/1.1"},
      {PtzOp::kTiltDown, 0, "", "GET /cgi-bin/operator/ptzset?move=down HTTP/1.1"},
      {PtzOp::kPanLeft, 0, "", "GET /cgi-bin/operator/ptzset?move=left HTTP/1.1"},
      {PtzOp::kPanRight, 0, "", "GET /cgi-bin/operator/ptzset?move=right HTTP/1.1"},
      {PtzOp::kZoomIn, 0, "", "GET /cgi-bin/operator/ptzset?zoom=0 HTTP/1.1"},
      {PtzOp::kZoomOut, 0, "", "GET /cgi-bin/operator/ptzset?zoom=1 HTTP/1.1"},
      {PtzOp::kFocusNear, 0, "", "GET /cgi-bin/operator/ptzset?focus=0 HTTP/1.1"},
      {PtzOp::kFocusFar, 0, "", "GET /cgi-bin/operator/ptzset?focus=1 HTTP/1.1"},
      {PtzOp::kPanSpeed, 55, "", "GET /cgi-bin/operator/param?action=update&PTZ.Speed.PanSpeed=55 HTTP/1.1"},
      {PtzOp::kTiltSpeed, -3, "", "GET /cgi-bin/operator/param?action=update&PTZ.Speed.TiltSpeed=-3 HTTP/1.1"},
      {PtzOp::kSetPreset, 3, "", "GET /cgi-bin/operator/ptzconfig?setserverpresetname=Preset3 HTTP/1.1"},
      {PtzOp::kGotoPreset, 0, "None", "GET /cgi-bin/operator/ptzset?gotoserverpresetname=None HTTP/1.1"},
      {PtzOp::kGotoPreset, 0, "Gate&Yard", "GET /cgi-bin/operator/ptzset?gotoserverpresetname=Gate%26Yard HTTP/1.1"},
      {PtzOp::kGotoPreset, 0, "a b", "GET /cgi-bin/operator/ptzset?gotoserverpresetname=a%20b HTTP/1.1"},
      {PtzOp::kGotoPreset, 0, "x\r\nHost: y", nullptr},
      {PtzOp::kGotoPreset, 0, "x\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = PtzRequest(c.op, c.value, c.name);
    // Stops the test on a mismatch, before the optional is dereferenced or a null line is used
    // below.
    ASSERT_EQ(r.has_value(), c.line != nullptr);
    if (c.line) {
      EXPECT_EQ(*r, c.line + tail);
    }
  }
}

// The cookie says mpeg4 even for the /video.mjpg path: here the path alone sets the format apart.
TEST(ZavioTexts, StreamRequest) {
  EXPECT_EQ(BuildStreamRequest("/video.mjpg", "10.0.0.5", 8070),
            "GET /video.mjpg HTTP/1.1\r\nAccept: */*\r\nUser-Agent: KorvelVision (www.korvelvision.example)\r\n"
            "Host: 10.0.0.5:8070\r\nConnection: Keep-Alive\r\nCookie: VideoFmt=mpeg4; ProtocolType=3\r\n\r\n");
}

}  // namespace
}  // namespace zavio
