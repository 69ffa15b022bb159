// The MESSOA driver's pure helpers: model text, param.cgi replies and path choice.
#include <gtest/gtest.h>

#include "messoa_params.h"

using namespace messoa;

// The codec text is what stands between the parentheses, even when the closing one is absent.
// Without any text the family's default applies, Stream1 for NDF820 and MPEG4_1 for NCB855. A
// stream number is taken only from text of the Stream form: Stream2 gives 2, while MPEG4_2 keeps 1
// and a bare Stream falls back to 1.
TEST(MessoaParams, CodecSelectionFromModelText) {
  struct Case {
    const char* model;
    const char* codecText;
    int stream;
    bool noModel;
  } cases[] = {
      {"NCB855(MPEG4_2)", "MPEG4_2", 1, false}, {"NDF820", "Stream1", 1, false},
      {"NDF820(Stream2)", "Stream2", 2, false}, {"NCB855", "MPEG4_1", 1, false},
      {"NCB855()", "MPEG4_1", 1, false},       {"NCB855(MJPEG", "MJPEG", 1, false},
      {nullptr, "KEEP", 1, true},              {"X(Stream)", "Stream", 1, false},
  };
  for (const auto& c : cases) {
    // KEEP stands for the codec text the caller already has; it comes back only in the case with a
    // null model, where noModel is set too.
    CodecSelection s = SelectCodec(c.model, "KEEP");
    EXPECT_EQ(s.codecText, c.codecText) << (c.model ? c.model : "NULL");
    EXPECT_EQ(s.streamNumber, c.stream) << (c.model ? c.model : "NULL");
    EXPECT_EQ(s.noModel, c.noModel);
  }
}

// A numeric ModelType is Known even when no model has that number: 7 gives Unknown(7) without a
// family. Text that is not a number fails. A ModelName key instead marks the NIC family, whose
// model text carries no codec in parentheses.
TEST(MessoaParams, ModelTypeReply) {
  struct Case {
    const char* reply;
    IdentifyResult result;
    const char* model;
    bool ndf, nic;
  } cases[] = {
      {"System.ModelType=12\r\n", IdentifyResult::Known, "MESSOA - NDF820(MJPEG)", true, false},
      {"System.ModelType=7\r\n", IdentifyResult::Known, "MESSOA - Unknown(7)(MJPEG)", false, false},
      {"System.ModelType=-1", IdentifyResult::Known, "MESSOA - NCB855(MJPEG)", false, false},
      {"System.ModelType=19", IdentifyResult::Known, "MESSOA - NDF831(MJPEG)", true, false},
      {"System.ModelType=x", IdentifyResult::Failed, "", false, false},
      {"Error 401 Unauthorized", IdentifyResult::Unauthorized, "", false, false},
      {"ModelName=30", IdentifyResult::Nic, "MESSOA - NIC835", false, true},
      {"", IdentifyResult::Failed, "", false, false},
  };
  // The family flags and the model text are checked for failed replies as well, so a refusal must
  // leave them false and empty.
  for (const auto& c : cases) {
    Identification id = ParseModelTypeReply(c.reply);
    EXPECT_EQ(id.result, c.result) << c.reply;
    EXPECT_EQ(id.modelText, c.model) << c.reply;
    EXPECT_EQ(id.ndfFamily, c.ndf) << c.reply;
    EXPECT_EQ(id.nicFamily, c.nic) << c.reply;
  }
  // The version ends before the line break. A missing key gives an empty string, and a value of
  // 400 characters is cut to 255, not counting the key.
  EXPECT_EQ(ParseFirmwareVersion("System.Version.App=AP_01-00-55_2M_MS00\r\n"), "AP_01-00-55_2M_MS00");
  EXPECT_EQ(ParseFirmwareVersion("nothing"), "");
  EXPECT_EQ(ParseFirmwareVersion("System.Version.App=" + std::string(400, 'v')).size(), 255u);
}

// The rate keys hold codes, not frames per second: Mpeg41FrameRate=1 means 15 and
// Mpeg42FrameRate=2 means 3. MJPEG has no key in this reply and gets 30. A codec text that is not
// listed still succeeds, with the size left at 0 and the same rate as MPEG4_2.
TEST(MessoaParams, StreamModes) {
  const std::string reply =
      "Image.Appearance.StreamModeEnum=MJPEG(640x480),MPEG4_1(720x480),MPEG4_2(352x240)\r\n"
      "Image.Appearance.Mpeg41FrameRate=1\r\nImage.Appearance.Mpeg42FrameRate=2\r\n";
  struct Case {
    const char* codecText;
    int w, h, fps;
  } cases[] = {{"MJPEG", 640, 480, 30}, {"MPEG4_1", 720, 480, 15}, {"MPEG4_2", 352, 240, 3}, {"Other", 0, 0, 3}};
  for (const auto& c : cases) {
    StreamFormat f;
    // No case expects 99, so a rate that the parser failed to set would show up.
    f.frameRate = 99;
    ASSERT_TRUE(ParseStreamModes(reply, c.codecText, &f));
    EXPECT_EQ(f.width, c.w) << c.codecText;
    EXPECT_EQ(f.height, c.h) << c.codecText;
    EXPECT_EQ(f.frameRate, c.fps) << c.codecText;
  }
  StreamFormat f;
  f.frameRate = 12;
  EXPECT_TRUE(ParseStreamModes("Image.Appearance.StreamModeEnum=MPEG4_1(1x1)", "MPEG4_1", &f));
  EXPECT_EQ(f.frameRate, 12);  // no rate key: the caller's rate stays
  // Only a reply without the stream mode list is a failure.
  EXPECT_FALSE(ParseStreamModes("nothing here", "MJPEG", &f));
  // A size outside 1..16384 is refused as the picture size: the caller's size stays.
  StreamFormat big;
  // A size the caller already holds, so that the refused 40000x40000 can be told from one that was
  // written. The call still returns true.
  big.width = 640;
  big.height = 480;
  EXPECT_TRUE(ParseStreamModes("Image.Appearance.StreamModeEnum=MJPEG(40000x40000)", "MJPEG", &big));
  EXPECT_EQ(big.width, 640);
  EXPECT_EQ(big.height, 480);
}

// The fields of CodecMode are separated by @ and belong to streams 1, 2 and 3 in turn. The stream
// number goes in by pointer because the parser also corrects it, and the same StreamFormat is
// reused, so each call must overwrite what the previous one left.
TEST(MessoaParams, NdfCodecModes) {
  const std::string reply = "Image.Appearance.CodecMode=H264(1080P)@OFF(VGA)@MJPEG(CIF)\r\nMpeg41FrameRate=2\r\n";
  StreamFormat f;
  bool off = false;
  int stream = 1;
  EXPECT_EQ(ParseNdfCodecModes(reply, &stream, false, &f, &off), 1);
  EXPECT_EQ(f.codec, CODEC_H264);
  EXPECT_EQ(f.width, 1920);
  // The 1080P label is expected as 1072 lines, not 1080.
  EXPECT_EQ(f.height, 1072);
  // Rate code 2 means 8 here, unlike the 3 that ParseStreamModes gives for code 2 of its second
  // MPEG-4 stream.
  EXPECT_EQ(f.frameRate, 8);

  // A stream switched off gives 0 and sets the flag on the first try. With the third argument true
  // the same field is accepted as MJPEG, and its VGA label still supplies the width of 640.
  stream = 2;
  EXPECT_EQ(ParseNdfCodecModes(reply, &stream, false, &f, &off), 0);
  EXPECT_TRUE(off);
  EXPECT_EQ(ParseNdfCodecModes(reply, &stream, true, &f, &off), 1);  // warned already: MJPEG
  EXPECT_EQ(f.codec, CODEC_MJPEG);
  EXPECT_EQ(f.width, 640);

  // Stream numbers are clamped to 1..10 and written back: 0 becomes 1 and 11 becomes 10.
  stream = 0;
  EXPECT_EQ(ParseNdfCodecModes(reply, &stream, false, &f, &off), 1);
  EXPECT_EQ(stream, 1);
  stream = 11;
  EXPECT_EQ(ParseNdfCodecModes(reply, &stream, false, &f, &off), 1);
  EXPECT_EQ(stream, 10);
  EXPECT_EQ(f.width, 320);  // no field for stream 10
  EXPECT_EQ(f.codec, CODEC_MJPEG);

  stream = 3;
  EXPECT_EQ(ParseNdfCodecModes(reply, &stream, false, &f, &off), 1);
  EXPECT_EQ(f.width, 352);
  EXPECT_EQ(f.frameRate, 30);
  // The fields may also be separated by a bare LF. Since 1080P is 1920 wide, the unreadable rate
  // falls to 15.
  stream = 1;
  EXPECT_EQ(ParseNdfCodecModes("Image.Appearance.CodecMode=H264(1080P)\nMpeg41FrameRate=x", &stream, false, &f, &off), 1);
  EXPECT_EQ(f.frameRate, 15);  // unreadable rate above 1280 wide
  // A reply without CodecMode gives 0 just as a stream that is off does; only the flag tells them
  // apart. It was true earlier in this test, so it must have been cleared since.
  EXPECT_EQ(ParseNdfCodecModes("no codec mode", &stream, false, &f, &off), 0);
  EXPECT_FALSE(off);
}

TEST(MessoaParams, PresentationUrl) {
  std::string host;
  int port = 0;
  EXPECT_TRUE(HostFromPresentationUrl("HTTP://10.1.2.3:8080/", &host, &port));
  EXPECT_EQ(host, "10.1.2.3");
  EXPECT_EQ(port, 8080);
  // The port still holds 8080 from the call before, so 80 proves that a URL without a port resets
  // it.
  EXPECT_TRUE(HostFromPresentationUrl("http://10.1.2.4/", &host, &port));
  EXPECT_EQ(host, "10.1.2.4");
  EXPECT_EQ(port, 80);
  EXPECT_TRUE(HostFromPresentationUrl("http://cam:x/", &host, &port));
  EXPECT_EQ(port, 80);
  // A port outside 1..65535 falls back to 80 while the host is still accepted. Cut to 16 bits,
  // 108080 would have become 42544, and the last number does not fit 32 bits at all.
  for (const char* url : {"http://10.1.2.3:108080/", "http://10.1.2.3:0/", "http://10.1.2.3:99999999999/"}) {
    EXPECT_TRUE(HostFromPresentationUrl(url, &host, &port)) << url;
    EXPECT_EQ(port, 80) << url;
  }
  EXPECT_FALSE(HostFromPresentationUrl("ftp://x", &host, &port));
}

// In the NDF family stream 1 gets the full-size path and streams 2 and 3 the cif one. Wanting
// audio raises the mask from 1 to 3 only for the NIC family; the other HTTP rows stay at 1. RTSP
// rows have mask 0.
TEST(MessoaParams, StreamPathChoice) {
  struct Case {
    bool ndf, nic;
    int stream;
    CODEC_TYPE codec;
    const char* codecText;
    bool audio;
    bool rtsp;
    ULONG mask;
    const char* path;  // request path or RTSP port
  } cases[] = {
      {true, false, 3, CODEC_MJPEG, "Stream3", false, false, 1, "/ipcam/mjpegcif.cgi"},
      {true, false, 1, CODEC_MPEG4, "Stream1", false, false, 1, "/ipcam/mpeg4.cgi"},
      {true, false, 2, CODEC_MPEG4, "Stream2", false, false, 1, "/ipcam/mpeg4cif.cgi"},
      {true, false, 1, CODEC_H264, "Stream1", false, false, 1, "/ipcam/avc.cgi"},
      {true, false, 2, CODEC_H264, "Stream2", true, false, 1, "/ipcam/avccif.cgi"},
      {true, false, 1, CODEC_MJPEG, "Stream1", false, false, 1, "/ipcam/mjpeg.cgi"},
      {false, true, 1, CODEC_MJPEG, "MJPEG", true, false, 3, "/cgi-bin/mjpg/getstream.cgi"},
      {false, true, 1, CODEC_MJPEG, "MJPEG", false, false, 1, "/cgi-bin/mjpg/getstream.cgi"},
      {false, false, 1, CODEC_MJPEG, "MJPEG", true, false, 1, "/ipcam/mjpeg.cgi"},
      {false, false, 1, CODEC_MPEG4, "MPEG4_2", false, true, 0, "8554"},
      {false, true, 1, CODEC_MPEG4, "MPEG4_1", true, false, 3, "/cgi-bin/mpeg4/getstreammpeg4.cgi"},
      {false, false, 1, CODEC_MPEG4, "MPEG4_1", false, true, 0, "554"},
  };
  for (const auto& c : cases) {
    StreamPath p = ChooseStreamPath(c.ndf, c.nic, c.stream, c.codec, c.codecText, c.audio, "YWJj");
    EXPECT_EQ(p.rtsp, c.rtsp) << c.path;
    EXPECT_EQ(p.threadMask, c.mask) << c.path;
    if (c.rtsp) {
      EXPECT_EQ(std::to_string(p.rtspPort), c.path);
      // The transport follows from the port: 8554 goes with 1 and 554 with 0.
      EXPECT_EQ(p.rtspTransport, p.rtspPort == 8554 ? 1 : 0);
    } else {
      EXPECT_EQ(p.videoRequest, std::string("GET ") + c.path + " HTTP/1.1\r\nAuthorization: Basic YWJj\r\n\r\n");
      // Both sides are booleans, so this demands an audio request exactly when the mask is 3 and
      // none otherwise.
      EXPECT_EQ(p.audioRequest.empty(), c.mask != 3) << c.path;
    }
  }
}
