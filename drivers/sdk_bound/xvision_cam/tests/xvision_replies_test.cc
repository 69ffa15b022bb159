// xvision_cam's pure readers and request builders: the model string, aliases, param.cgi and
// httpapi replies, the LAN search reply, UPnP findings, PTZ requests and the boundary-split MJPEG
// stream, each with its bad inputs.
#include "xvision_replies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/stand_in_host.h"
#include "jpeg_bytes.h"

namespace xvision {
namespace {

// The size names contain one another, so the longer ones have to win: 4cif gives 2 and qcif 6
// although both hold cif (4), and qvga gives 5 and qqvga 7 although both hold vga (3). Codec and
// size are found in either case of letters. With no codec named the result is MJPEG, and mpeg4
// together with mjpg and sxga gives MJPEG too.
TEST(XvisionModelString, ResolutionCodecAndFamily) {
  struct Case {
    const char* model;
    int resolution;
    bool secondary;
    CODEC_TYPE codec;
    int family;  // -1: no mark
  } cases[] = {
      {"X104S mpeg4 4cif", 2, false, CODEC_MPEG4, kFamilyParamCgi},
      {"E100 h.264", -1, false, CODEC_H264, kFamilySdk},
      {"E100 H.264 QVGA", 5, false, CODEC_H264, kFamilySdk},
      {"E100 jpeg", -1, false, CODEC_MJPEG, kFamilySdk},
      {"X118 secondary", -1, true, CODEC_MJPEG, kFamilyHttpapi},
      {"XP210S MPEG4 qqvga", 7, false, CODEC_MPEG4, kFamilyHttpapi},
      {"X100D sxga mpeg4 mjpg", 0, false, CODEC_MJPEG, kFamilyParamCgi},
      {"x104s vga", 3, false, CODEC_MJPEG, -1},  // the marks are upper case
      {"Q qcif", 6, false, CODEC_MJPEG, -1},
      {"Q cif secondary", 4, false, CODEC_MJPEG, -1},
      {"", -1, false, CODEC_MJPEG, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const ModelTraits t = ParseModelString(c.model);
    EXPECT_EQ(t.resolutionIndex, c.resolution);
    EXPECT_EQ(t.secondary, c.secondary);
    EXPECT_EQ(t.codec, c.codec);
    // An absent family is folded into -1, so one column covers marked and unmarked models; this
    // holds only while no family constant is itself -1.
    EXPECT_EQ(t.family.value_or(-1), c.family);
  }
}

// A row matches anywhere in the model text, so xAM9731My still gives X100D, and what surrounds the
// match is dropped: AM9260M JPEG gives plain X104S. Some texts map to themselves, such as ROI2. A
// text that matches no row gives an empty optional, not an empty string and not the text itself.
TEST(XvisionModelAlias, FirstRowWins) {
  struct Case {
    const char* model;
    const char* alias;  // nullptr: none
  } cases[] = {
      {"AM9730M", "X100D"},      {"xAM9731My", "X100D"},   {"AM9260M", "X104S"},
      {"AM9230M", "X104S"},      {"AM6221", "X100VS"},     {"AM9660M", "X100T"},
      {"AM9539M", "X100B"},      {"AM9061M", "X100V"},     {"AM9120M", "X100C"},
      {"AM9130M", "X100C"},      {"X1 H.264", "X1 H.264"}, {"ROI2", "ROI2"},
      {"AM9260M JPEG", "X104S"}, {"AM3210", nullptr},      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const auto alias = ModelAlias(c.model);
    if (!c.alias) {
      EXPECT_FALSE(alias);
    } else {
      // This has to be the fatal check: reading an empty optional on the next line would be
      // undefined, and ASSERT_TRUE leaves the test first.
      ASSERT_TRUE(alias);
      EXPECT_EQ(*alias, c.alias);
    }
  }
}

// A reply identifies a camera only if it holds Xvision and a friendly name made of a model word, a
// separate dash and something after the dash. X200-cam is one word and X200 - has nothing behind
// the dash, so both fail. The model word may be 15 characters at most. It then goes through the
// aliases, which turns AM9730M into X100D, while X200, which has no alias, stays as it is.
TEST(XvisionParamCgi, FriendlyNameAndValues) {
  struct Case {
    const char* reply;
    const char* model;  // nullptr: not identified
  } cases[] = {
      {"Brand=Xvision\r\nNetwork.UPnP.FriendlyName=AM9730M - Lobby\r\n", "X100D"},
      {"Xvision\nNetwork.UPnP.FriendlyName=X200 - cam", "X200"},
      {"Xvision\nNetwork.UPnP.FriendlyName=X200-cam", nullptr},  // one word, as %s reads it
      {"Xvision\nNetwork.UPnP.FriendlyName=X200 -", nullptr},
      {"Xvision\nNetwork.UPnP.FriendlyName=X200", nullptr},
      {"Xvision\nNetwork.UPnP.FriendlyName=", nullptr},
      {"Xvision\nNetwork.UPnP.FriendlyName=ABCDEFGHIJKLMNOP - x", nullptr},  // 16 characters
      {"Xvision\nNetwork.UPnP.FriendlyName=ABCDEFGHIJKLMNO - x", "ABCDEFGHIJKLMNO"},
      {"Other\nNetwork.UPnP.FriendlyName=X200 - cam", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto model = ParamCgiModel(c.reply);
    if (!c.model) {
      EXPECT_FALSE(model);
    } else {
      ASSERT_TRUE(model);
      EXPECT_EQ(*model, c.model);
    }
  }
  EXPECT_EQ(ParamCgiRtspPort("Network.RTSP.Port=8554\r\n").value_or(0), 8554);
  // A key without a number gives no port at all instead of 0, so a caller can tell a missing port
  // from a read one and must supply its own default.
  EXPECT_FALSE(ParamCgiRtspPort("Network.RTSP.Port=\r\n"));
  // The image size reply writes spaces around its equals signs, unlike the parameter lists above,
  // and the reader has to match that form.
  const ImageSize size = ReadImageSize("image width = 704\nimage height = 576\n");
  EXPECT_EQ(size.width.value_or(0), 704);
  EXPECT_EQ(size.height.value_or(0), 576);
  const SensorValues s =
      ReadSensorValues("ImageSource.I0.Sensor.Brightness=40\nImageSource.I0.Sensor.Contrast=60\n");
  EXPECT_EQ(s.brightness.value_or(-1), 40);
  EXPECT_EQ(s.contrast.value_or(-1), 60);
  // Text that is not a number leaves the value empty; a 0 here would look like a real brightness
  // setting.
  EXPECT_FALSE(ReadSensorValues("ImageSource.I0.Sensor.Brightness=x").brightness);
}

// The size index becomes a resolution parameter: 0 is 1280x1024, 2 is 704x576, 5 is 320x240, and
// -1 adds nothing. It is joined with an ampersand when the path already has a question mark, as
// for AM3210, which ends up with two resolution parameters. ROI3 replaces the whole path with roi3
// whatever the codec, while ROI without a number falls back to the codec's path.
TEST(XvisionStreamUrl, ByModelCodecAndSize) {
  struct Case {
    const char* model;
    CODEC_TYPE codec;
    int resolution;
    const char* url;
    // The codec is passed in and out: asking for MPEG4 at index 0 gives an MJPEG address, and the
    // variable changes to CODEC_MJPEG with it. A caller that kept its first codec would decode the
    // stream as the wrong format.
    CODEC_TYPE codecAfter;
  } cases[] = {
      {"X104S mpeg4", CODEC_MPEG4, -1, "rtsp://10.0.0.2:554/mpeg4/media.amp", CODEC_MPEG4},
      {"X104S h.264", CODEC_H264, -1, "rtsp://10.0.0.2:554/h264/media.amp", CODEC_H264},
      {"X104S", CODEC_MJPEG, -1, "rtsp://10.0.0.2:554/mjpg/1/video.mjpg", CODEC_MJPEG},
      {"AM3210", CODEC_MJPEG, -1, "rtsp://10.0.0.2:554/mjpg/video.mjpg?resolution=cif", CODEC_MJPEG},
      {"AM3210", CODEC_MJPEG, 5, "rtsp://10.0.0.2:554/mjpg/video.mjpg?resolution=cif&resolution=320x240",
       CODEC_MJPEG},
      {"X104S mpeg4", CODEC_MPEG4, 2, "rtsp://10.0.0.2:554/mpeg4/media.amp?resolution=704x576", CODEC_MPEG4},
      {"X104S mpeg4 sxga", CODEC_MPEG4, 0, "rtsp://10.0.0.2:554/mjpg/1/video.mjpg?resolution=1280x1024",
       CODEC_MJPEG},
      {"X104S ROI3", CODEC_MPEG4, -1, "rtsp://10.0.0.2:554/roi3", CODEC_MPEG4},
      {"X104S ROI", CODEC_H264, 1, "rtsp://10.0.0.2:554/h264/media.amp", CODEC_H264},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // The call writes through its pointer, so it gets a copy and the const row stays usable for
    // the comparison.
    CODEC_TYPE codec = c.codec;
    EXPECT_EQ(ParamCgiStreamUrl("10.0.0.2", 554, c.model, c.resolution, &codec), c.url);
    EXPECT_EQ(codec, c.codecAfter);
  }
  // The two flags show as an s after video1 and as +audio1; with both false neither part appears.
  EXPECT_EQ(HttpapiStreamUrl("h", 554, false, false), "rtsp://h:554/video1");
  EXPECT_EQ(HttpapiStreamUrl("h", 8554, true, true), "rtsp://h:8554/video1s+audio1");
}

TEST(XvisionHttpapi, PagesAndRequests) {
  // Four different numbers are used so that two crossed fields would show up, which equal values
  // would hide.
  const HttpapiImage image =
      ReadHttpapiImage("VID_BRIGHTNESS=1\nVID_CONTRAST=2\nVID_HUE=3\nVID_SATURATION=4\n");
  EXPECT_EQ(image.brightness.value_or(0), 1);
  EXPECT_EQ(image.contrast.value_or(0), 2);
  EXPECT_EQ(image.hue.value_or(0), 3);
  EXPECT_EQ(image.saturation.value_or(0), 4);
  // Defaults are filled in for each field: an empty page gives base port 2222, and an RTSP port
  // that is not a number gives 554.
  EXPECT_EQ(ReadHttpapiNetwork("").basePort, 2222);
  EXPECT_EQ(ReadHttpapiNetwork("NET_RTSPPORT=x").rtspPort, 554);
  EXPECT_EQ(ReadHttpapiNetwork("NET_BASEPORT=3000\nNET_RTSPPORT=8554").rtspPort, 8554);
  // A missing AUD_ALGORITHM or AUD_BITRATE acts like 0, so the third row equals the second and the
  // empty page equals the G.711 row. The AAC byte rates agree with the block size times 31.25, cut
  // to a whole number: 599 gives 18718.75 and so 18718, 223 gives 6968.75 and so 6968. For G.711
  // it is 2 x 8000 = 16000.
  struct AudioCase {
    const char* page;
    CODEC_TYPE codec;
    int block, rate, extension0;
  } audio[] = {
      {"AUD_ALGORITHM=1\nAUD_BITRATE=1", CODEC_AUDIO_AAC, 599, 18718, 0x12},
      {"AUD_ALGORITHM=1\nAUD_BITRATE=0", CODEC_AUDIO_AAC, 223, 6968, 0x12},
      {"AUD_ALGORITHM=1", CODEC_AUDIO_AAC, 223, 6968, 0x12},
      {"AUD_ALGORITHM=0", CODEC_AUDIO_G711U_ALT, 2, 16000, 0},
      {"", CODEC_AUDIO_G711U_ALT, 2, 16000, 0},
  };
  for (const AudioCase& c : audio) {
    SCOPED_TRACE(c.page);
    const HttpapiAudio a = ReadHttpapiAudio(c.page);
    EXPECT_EQ(a.codec, c.codec);
    EXPECT_EQ(a.wave.nBlockAlign, c.block);
    EXPECT_EQ(static_cast<int>(a.wave.nAvgBytesPerSec), c.rate);
    EXPECT_EQ(a.extension[0], c.extension0);
  }
  // Left and right take their speed from pan, up and down from tilt, each held to 1 to 10: pan 25
  // is sent as 10 and tilt -3 as 1. Zoom and focus send a fixed 2, and iris moves carry no speed.
  // Only PTZ_MOVE requests have the 400 timeout; presets and the auto switches carry the message's
  // value instead.
  struct PtzCase {
    int message, value, pan, tilt;
    // The text is the bare request line and stops after HTTP/1.1, so the line ends and any headers
    // have to be added when it is sent.
    const char* request;  // nullptr: none
  } ptz[] = {
      {kMsgPanLeft, 0, 5, 5,
       "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&PTZ_MOVE=left,5&PTZ_TIMEOUT=400 HTTP/1.1"},
      {kMsgPanRight, 0, 25, 5,
       "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&PTZ_MOVE=right,10&PTZ_TIMEOUT=400 HTTP/1.1"},
      {kMsgTiltUp, 0, 5, -3,
       "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&PTZ_MOVE=up,1&PTZ_TIMEOUT=400 HTTP/1.1"},
      {kMsgTiltDown, 0, 5, 7,
       "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&PTZ_MOVE=down,7&PTZ_TIMEOUT=400 HTTP/1.1"},
      {kMsgZoomIn, 0, 5, 5,
       "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&PTZ_MOVE=zoomin,2&PTZ_TIMEOUT=400 HTTP/1.1"},
      {kMsgZoomOut, 0, 5, 5,
       "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&PTZ_MOVE=zoomout,2&PTZ_TIMEOUT=400 HTTP/1.1"},
      {kMsgIrisOpen, 0, 5, 5,
       "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&PTZ_MOVE=irisopen&PTZ_TIMEOUT=400 HTTP/1.1"},
      {kMsgIrisClose, 0, 5, 5,
       "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&PTZ_MOVE=irisclose&PTZ_TIMEOUT=400 HTTP/1.1"},
      {kMsgFocusFar, 0, 5, 5,
       "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&PTZ_MOVE=focusfar,2&PTZ_TIMEOUT=400 HTTP/1.1"},
      {kMsgFocusNear, 0, 5, 5,
       "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&PTZ_MOVE=focusnear,2&PTZ_TIMEOUT=400 HTTP/1.1"},
      {kMsgAutoIris, 0, 5, 5, "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&PTZ_IRISAUTO=0 HTTP/1.1"},
      {kMsgAutoFocus, 1, 5, 5, "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&PTZ_FOCUSAUTO=1 HTTP/1.1"},
      {kMsgSetPreset, 9, 5, 5, "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&PTZ_PRESETSET=9 HTTP/1.1"},
      {kMsgGotoPreset, 9, 5, 5,
       "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&PTZ_PRESETGOTO=9 HTTP/1.1"},
      {kMsgSaturation, 0, 5, 5, nullptr},
      {18, 0, 5, 5, nullptr},
      {kMsgQuit, 0, 5, 5, nullptr},
      {-1, 0, 5, 5, nullptr},
  };
  for (const PtzCase& c : ptz) {
    SCOPED_TRACE(c.message);
    const auto request = HttpapiPtzRequest(c.message, c.value, c.pan, c.tilt);
    // A message that is not a PTZ action, such as a saturation change or the quit message, must
    // give no request, so that nothing is sent to the camera for it.
    if (!c.request) {
      EXPECT_FALSE(request);
    } else {
      ASSERT_TRUE(request);
      EXPECT_EQ(*request, c.request);
    }
  }
  EXPECT_EQ(HttpapiSpeed(25), 10);
  EXPECT_EQ(HttpapiSpeed(-3), 1);
  // The smallest int is tried because a limit worked out by negating or subtracting would overflow
  // on it; the answer must still be 1.
  EXPECT_EQ(HttpapiSpeed(INT_MIN), 1);
  EXPECT_EQ(HttpapiImageRequest(kMsgHue, 7).value_or(""),
            "GET /httpapi/WriteParam?action=writeparam&page=video&VID_HUE=7 HTTP/1.1");
  // Image and PTZ messages have separate builders, and each refuses the numbers of the other: a
  // pan gives nothing here, as saturation gave nothing above.
  EXPECT_FALSE(HttpapiImageRequest(kMsgPanLeft, 7));
  // The first argument is not the property number a host passes to SetVideoProcAmp: the driver
  // tests expect host property 0 to reach Sensor.Contrast, and here 1 does. The crossing of the
  // two numberings has to happen before this call.
  EXPECT_EQ(ParamCgiImageRequest(1, 60).value_or(""),
            "GET /param.cgi?action=update&ImageSource.I0.Sensor.Contrast=60 HTTP/1.1");
  EXPECT_FALSE(ParamCgiImageRequest(2, 60));
}

TEST(XvisionPtz, MessagesToComPtzActions) {
  // The list is indexed by distance from kMsgPanLeft, so the messages up to kMsgGotoPreset must
  // stay consecutive and in this order. The last one, at index 13, maps to action 7. A message
  // added inside the range needs its own entry here, or the loop reads past the end of the array.
  const int expected[] = {0, 1, 2, 3, 4, 5, 8, 9, 12, 11, 10, 13, 6, 7};
  for (int m = kMsgPanLeft; m <= kMsgGotoPreset; ++m)
    EXPECT_EQ(ComPtzActionOfMessage(m), expected[m - kMsgPanLeft]) << m;
  // Numbers on both sides of the range, up to INT_MAX, must give -1, because 0 is a real action
  // (pan left) and could not mean none.
  for (int m : {-1, 0, 3, 18, 999, INT_MAX}) EXPECT_EQ(ComPtzActionOfMessage(m), -1) << m;
}

// Builds a search reply as the reader expects it: zeros, the port in four bytes at offset 52, the
// name from offset 64. Both writes are bounded by size, so the short and empty replies of the
// table can be built too.
std::vector<uint8_t> Reply(size_t size, const std::string& name, uint32_t port) {
  std::vector<uint8_t> d(size, 0);
  // The port goes in lowest byte first: 8080 is 0x1F90 and is stored as 90 1F 00 00. Using all
  // four bytes lets a row carry 65536, which must be refused.
  for (int i = 0; i < 4 && 52 + i < static_cast<int>(size); ++i)
    d[52 + i] = static_cast<uint8_t>(port >> (8 * i));
  // A 96-byte reply leaves 32 bytes for the name, and a longer one fills them with no zero at the
  // end, so the reader must stop at the reply's end by itself.
  if (size > 64) std::memcpy(d.data() + 64, name.data(), std::min(name.size(), size - 64));
  return d;
}

// Exactly 96 bytes are accepted; 95 and 97 are not. The label drops the name's first eight
// characters, the length of Xvision and its space, and passes the rest through the aliases, so a
// name as short as "short" leaves nothing after the dash. The 36-character name is cut to 32 and
// shows 24 of them. Ports must lie in 1 to 65535.
TEST(XvisionSearchReply, OnlyWholeRepliesOfOtherMakers) {
  struct Case {
    size_t size;
    std::string name;
    uint32_t port;
    const char* label;  // nullptr: ignored
  } cases[] = {
      {96, "Xvision X100D", 80, "Xvision - X100D"},
      {96, "Xvision AM9730M", 80, "Xvision - X100D"},
      {96, "Xvision X100-long-name-that-fills-32", 8080, "Xvision - X100-long-name-that-fill"},
      {96, "Xvision ", 80, "Xvision - "},
      {96, "short", 80, "Xvision - "},
      {95, "Xvision X100D", 80, nullptr},
      {97, "Xvision X100D", 80, nullptr},
      {0, "", 80, nullptr},
      {96, "Truen TCAM", 80, nullptr},
      {96, "Xvision X100D", 0, nullptr},
      {96, "Xvision X100D", 65536, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.size));
    const auto d = Reply(c.size, c.name, c.port);
    const auto r = ReadSearchReply(d);
    if (!c.label) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->label, c.label);
    EXPECT_EQ(r->port, static_cast<int>(c.port));
  }
}

TEST(XvisionUpnp, ManufacturerAndPresentationUrl) {
  struct Case {
    const char* manufacturer;
    const char* model;
    const char* url;
    const char* label;  // nullptr: not listed
    const char* address;
    int port;
  } cases[] = {
      {"Xvision", "AM9730M", "http://10.1.2.3:8080/", "Xvision - X100D", "10.1.2.3", 8080},
      {"Xvision", "X200", "http://10.1.2.3/", "Xvision - X200", "10.1.2.3", 80},
      {"Xvision", "X200", "HTTP://10.1.2.3:x/", "Xvision - X200", "10.1.2.3", 80},
      {"Xvision Inc", "X200", "http://10.1.2.3/", nullptr, "", 0},
      {"xvision", "X200", "http://10.1.2.3/", nullptr, "", 0},
      {"Xvision", "X200", "10.1.2.3/", nullptr, "", 0},
      {"Xvision", "X200", "http://", nullptr, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.manufacturer) + " " + c.url);
    const auto d = ReadUpnpDevice(c.manufacturer, c.model, c.url);
    if (!c.label) {
      EXPECT_FALSE(d);
      continue;
    }
    ASSERT_TRUE(d);
    EXPECT_EQ(d->label, c.label);
    EXPECT_EQ(d->address, c.address);
    EXPECT_EQ(d->port, c.port);
  }
}

TEST(XvisionChannelResolution, SectionsAndDefaults) {
  host::HostFolder folder;
  {
    // The inner block closes the stream at its end, so the settings are on disk before the first
    // read below.
    std::ofstream ini(folder.Path() + "AMTKResolutionSettings.ini");
    ini << "[channel03]\nwidth=704\nheight=576\n[channel04]\nwidth=abc\n";
  }
  // The section name is the channel padded to two digits, so 3 reads channel03. Width and height
  // fall back separately: channel 4 has a width that is not a number, which reads as 0, and no
  // height, which gives the default 240. Channels without a section get 320 x 240.
  struct Case {
    int channel, width, height;
  } cases[] = {{3, 704, 576}, {4, 0, 240}, {5, 320, 240}, {-1, 320, 240}};
  for (const Case& c : cases) {
    // Both start at -1, which no row expects, so a value the call failed to write would be
    // noticed.
    int w = -1, h = -1;
    // The result is 0 even when nothing was found, so it cannot tell a caller whether the section
    // existed.
    EXPECT_EQ(ReadChannelResolution(folder.Path(), c.channel, &w, &h), 0);
    EXPECT_EQ(w, c.width) << c.channel;
    EXPECT_EQ(h, c.height) << c.channel;
  }
}

// ---- the MJPEG stream ----

// A body longer than its part's header, which must end in the part's first half; a whole JPEG
// picture, as a JPEG part is handed on only so.
std::string Body(const std::string& name) { return netdev::test::JpegAround(name + std::string(46, '.')); }

// Nothing is added after the body: a part ends only where the next boundary begins, so a stream
// needs one more kBoundary before its last part comes out.
std::string PartBytes(const std::string& body, const char* type = "image/jpeg") {
  return std::string(BoundaryPartReader::kBoundary) + "Content-Type: " + type + "\r\n\r\n" + body;
}

// Feeds the stream in pieces of chunk bytes and empties the reader after each one. Next is called
// until it gives nothing, because one piece can complete several parts. Each piece is destroyed at
// the end of its round, so the reader has to keep its own copy of unfinished bytes.
std::vector<BoundaryPartReader::Part> ReadAll(BoundaryPartReader& r, const std::string& stream,
                                              size_t chunk) {
  std::vector<BoundaryPartReader::Part> parts;
  for (size_t at = 0; at < stream.size(); at += chunk) {
    const std::string piece = stream.substr(at, chunk);
    r.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
    while (auto p = r.Next()) parts.push_back(std::move(*p));
  }
  return parts;
}

// The part's data: a JPEG's frame as it is, any other without the five bytes after it.
std::string FrameText(const BoundaryPartReader::Part& p) {
  // A frame that is not a JPEG must hold at least the five added bytes, or the end of the range
  // would lie before its beginning.
  return std::string(p.frame.begin(), p.frame.end() - (p.jpeg ? 0 : 5));
}

TEST(XvisionMjpeg, PartsAtEverySplit) {
  // Each part ends differently: straight at the boundary, with a CR LF, with two zero bytes, with
  // a stray LF before the CR LF, and as another content type. The text before the first boundary
  // must be skipped. The zero bytes need an explicit length, as a plain literal would end at the
  // first one.
  const std::string stream =
      "HTTP/1.0 200 OK junk" + PartBytes(Body("frame-one-body")) + PartBytes(Body("second") + "\r\n") +
      PartBytes(Body("third") + std::string("\0\0", 2)) + PartBytes(Body("fourth") + "\n\r\n") +
      PartBytes(Body("fifth"), "image/avc") + std::string(BoundaryPartReader::kBoundary);
  // One-byte pieces split the stream at every position. The sizes 21 to 23 lie around 22, the
  // length of --boundarydonotcross with its CR LF, so the cut wanders through the boundaries from
  // part to part.
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{5}, size_t{21}, size_t{22}, size_t{23}, size_t{1000}}) {
    SCOPED_TRACE(chunk);
    BoundaryPartReader r;
    const auto parts = ReadAll(r, stream, chunk);
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(FrameText(parts[0]), Body("frame-one-body"));
    // The CR LF before a boundary is the boundary's (RFC 2046), once.
    EXPECT_EQ(FrameText(parts[1]), Body("second"));
    EXPECT_EQ(FrameText(parts[2]), Body("third"));  // trailing zero bytes dropped
    EXPECT_EQ(FrameText(parts[3]), Body("fourth"));  // nor is a line end after the end marker the picture's
    EXPECT_EQ(FrameText(parts[4]), Body("fifth"));
    // A JPEG as sent; the delimiter after another part only.
    for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(parts[i].jpeg) << i;
    EXPECT_EQ(parts[2].frame.size(), Body("third").size());
    EXPECT_FALSE(parts[4].jpeg);
    const std::vector<uint8_t> tail(parts[4].frame.end() - 5, parts[4].frame.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x09, 0x10}));
  }
}

// A part that fails its checks must vanish without taking the next one along, which is why most
// rows put a good part behind the bad one. In the half rule's row the header takes 28 of the
// part's 30 bytes, well past the middle at 15. A part that is not a JPEG is handed on with its
// flag off, without the picture checks.
TEST(XvisionMjpeg, BadPartsArePassedOver) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> frames;
    bool jpeg;
  } cases[] = {
      {"no header end",
       std::string(BoundaryPartReader::kBoundary) + "Content-Type: image/jpeg\r\n" + Body("abc") +
           PartBytes(Body("good")),
       {Body("good")},
       true},
      // The header must end in the part's first half.
      {"header past half",
       std::string(BoundaryPartReader::kBoundary) + "Content-Type: image/jpeg\r\n\r\nab" +
           PartBytes(Body("good")),
       {Body("good")},
       true},
      {"a JPEG that does not end at its end marker",
       PartBytes(Body("cut").substr(0, Body("cut").size() - 1)) + PartBytes(Body("good")),
       {Body("good")},
       true},
      {"a JPEG with garbage in its scan", PartBytes(Body("bad\xFF\x3A")) + PartBytes(Body("good")), {Body("good")}, true},
      {"not jpeg",
       PartBytes(Body("text"), "text/plain") + std::string(BoundaryPartReader::kBoundary),
       {Body("text")},
       false},
      {"empty part",
       std::string(BoundaryPartReader::kBoundary) + std::string(BoundaryPartReader::kBoundary),
       {},
       true},
      {"nothing", "", {}, true},
      // Header lines ending in a bare LF, in any case of the name.
      {"LF header lines", std::string(BoundaryPartReader::kBoundary) + "content-TYPE: image/jpeg\n\n" + Body("lf"),
       {Body("lf")}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoundaryPartReader r;
    // The boundary added here closes each row's last part. A row that already ends in one then has
    // an empty part at its end, which must give nothing.
    const auto parts = ReadAll(r, c.stream + std::string(BoundaryPartReader::kBoundary), 7);
    ASSERT_EQ(parts.size(), c.frames.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(FrameText(parts[i]), c.frames[i]);
      EXPECT_EQ(parts[i].jpeg, c.jpeg);
    }
  }
}

TEST(XvisionMjpeg, OversizedPartIsDroppedAndReadingResumes) {
  // The limit of 1000 bytes stands in for the default, so that a part of 5000 goes over it
  // quickly.
  BoundaryPartReader r(1000);
  const std::string stream = PartBytes(std::string(5000, 'x')) + PartBytes(Body("after-the-big-one")) +
                             std::string(BoundaryPartReader::kBoundary);
  size_t most = 0;
  std::vector<BoundaryPartReader::Part> parts;
  for (size_t at = 0; at < stream.size(); at += 100) {
    const std::string piece = stream.substr(at, 100);
    r.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
    while (auto p = r.Next()) parts.push_back(std::move(*p));
    // Measured after each piece has been read out, to catch the peak; a look at the end alone
    // would miss a buffer that grew to 5000 and was then emptied.
    most = std::max(most, r.Buffered());
  }
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(FrameText(parts[0]), Body("after-the-big-one"));
  // The big part arrives over about 50 pieces but counts as one drop, not one for each piece past
  // the limit.
  EXPECT_EQ(r.DroppedParts(), 1u);
  // The buffer may pass the limit by no more than the piece just fed.
  EXPECT_LE(most, 1000u + 100u);
}

// Where the first boundary begins decides whether the stream is this maker's: within the window
// after the reply header the parts come, past it (a standard server's stream framed with another
// boundary) the reader stops for good, however the bytes are cut.
TEST(XvisionMjpeg, TheFirstBoundaryMustBeginWithinItsWindow) {
  const size_t window = BoundaryPartReader::kFirstBoundaryWindow;
  const std::string parts = PartBytes(Body("one")) + PartBytes(Body("two")) + std::string(BoundaryPartReader::kBoundary);
  std::string another;
  // Each repeat has at least 89 bytes, so the 200 make 17,800 or more. The rows that use this text
  // need it to be longer than the window; if kFirstBoundaryWindow grows, the count has to grow
  // too.
  for (int i = 0; i < 200; ++i) another += "--ffmpeg\r\nContent-type: image/jpeg\r\n\r\n" + Body("std") + "\r\n";
  // With window - 1 bytes in front, the boundary begins at the last allowed offset and both parts
  // come; one byte more and the reader gives up. Giving up is final, so this maker's parts behind
  // another boundary stay unread. The last row holds exactly the window's length and is still
  // undecided: NoBoundary needs bytes beyond it.
  struct Case {
    const char* name;
    std::string stream;
    size_t parts;
    bool noBoundary;
  } cases[] = {
      {"right after the header", parts, 2, false},
      {"at the window's last byte", std::string(window - 1, 'h') + parts, 2, false},
      {"at the window's end", std::string(window, 'h') + parts, 0, true},
      {"another boundary", another, 0, true},
      {"another boundary, then this maker's", another + parts, 0, true},
      {"fewer bytes than the window, none a boundary", std::string(window, 'h'), 0, false},
  };
  for (const Case& c : cases) {
    // The largest size, 1048576, is meant to hand over a stream in one piece. The verdict must
    // come from the boundary's offset in the stream, so a good boundary past the window is refused
    // even when it arrives in the same Feed.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{2000}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
      BoundaryPartReader r;
      size_t most = 0;
      std::vector<BoundaryPartReader::Part> got;
      for (size_t at = 0; at < c.stream.size(); at += chunk) {
        const std::string piece = c.stream.substr(at, chunk);
        r.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
        while (auto p = r.Next()) got.push_back(std::move(*p));
        most = std::max(most, r.Buffered());
      }
      EXPECT_EQ(got.size(), c.parts);
      EXPECT_EQ(r.NoBoundary(), c.noBoundary);
      if (c.noBoundary) {
        // Once the reader has given up it must hold nothing, or a stream without end would keep
        // filling memory.
        EXPECT_EQ(r.Buffered(), 0u);
      }
      // Nothing but a boundary's start is held while the first one is sought.
      if (chunk < window) {
        // The bound is one piece plus one whole unfinished part: its boundary, its body and 64
        // bytes that cover the 28-byte header. Bodies one and two are equally long, so either
        // serves.
        EXPECT_LE(most, chunk + BoundaryPartReader::kBoundary.size() + Body("two").size() + 64);
      }
    }
  }
}

// The picture size the MJPEG path hands on: a JPEG's frame header, nothing for other parts.
TEST(XvisionMjpeg, PictureSizeFromTheFrameHeader) {
  // SOI, a baseline frame header of 320 x 240, EOI.
  const std::string jpeg("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\xF0\x01\x40\x01\x01\x11\x00\xFF\xD9", 17);
  struct Case {
    const char* name;
    std::string frame;
    // The flag decides, not the bytes: the same picture with the flag off gives no size.
    bool jpeg;
    std::optional<std::pair<int, int>> size;
  } cases[] = {{"a JPEG", jpeg, true, std::make_pair(320, 240)},
               {"a JPEG without its frame header", "\xFF\xD8\xFF\xD9", true, std::nullopt},
               {"another part", jpeg, false, std::nullopt},
               {"nothing", "", true, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoundaryPartReader::Part part;
    part.frame.assign(c.frame.begin(), c.frame.end());
    part.jpeg = c.jpeg;
    // The frame header stores height before width, high byte first: 00 F0 is 240 and 01 40 is 320.
    // Swapped fields would show as 240 x 320.
    const auto size = MjpegPictureSize(part);
    // Both sides must agree on whether there is a size before either is read; after that, an empty
    // result means the row expects none and the loop can go on.
    ASSERT_EQ(size.has_value(), c.size.has_value());
    if (!size) continue;
    EXPECT_EQ(size->width, c.size->first);
    EXPECT_EQ(size->height, c.size->second);
  }
}

}  // namespace
}  // namespace xvision
