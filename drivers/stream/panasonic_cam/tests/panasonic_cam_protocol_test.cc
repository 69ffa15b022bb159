// The Panasonic protocol without a camera: identification replies, model texts, reply values,
// request texts, stream profiles, PTZ paths and the UPnP rule, each with its bad inputs.
#include "panasonic_cam_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/upnp_search.h"

namespace {

using namespace panasonic_cam;

// A text is found by its label and read as one word. A ModelName label with nothing after it on
// its line ends the search with no model: the fourth row still has NAME=X further down and expects
// none.
TEST(PanasonicCamProtocol, ModelReplyTable) {
  struct Case {
    const char* name;
    // Held as std::string so that a reply can contain a NUL. The last row passes the length 10: 5
    // for "NAME=", 2 for AB, the NUL, and 2 for CD. Built from the bare literal, the string would
    // stop after AB and the row would no longer test the cut.
    std::string reply;
    std::optional<std::string> model;
  } cases[] = {
      {"series 1", "HTTP/1.1 200 OK\r\n\r\nModelName: BB-HCM735\r\nMAC:00\r\n", "BB-HCM735"},
      {"series 2", "HTTP/1.1 200 OK\r\n\r\nNAME=WV-NS202\r\n", "WV-NS202"},
      {"ModelName wins over NAME", "NAME=WV-X\r\nModelName:BL-C30\r\n", "BL-C30"},
      {"ModelName without a word on its line", "ModelName:\r\n\r\nNAME=X", std::nullopt},
      {"neither", "HTTP/1.1 200 OK\r\n\r\nhello", std::nullopt},
      {"empty", "", std::nullopt},
      {"cut to 31 characters", "ModelName:" + std::string(40, 'M'), std::string(31, 'M')},
      {"NUL ends the word", std::string("NAME=AB\0CD", 10), "AB"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseModelReply(c.reply), c.model) << c.name;
}

TEST(PanasonicCamProtocol, ModelTextTable) {
  struct Case {
    const char* text;
    // Can disagree with codecName: BB-HCM100(MPEG4 640x480) expects CODEC_MJPEG and continuous
    // push, while the name keeps the text's own "MPEG4".
    CODEC_TYPE codec;
    // 0 x 0 means the text settles no size; the wire test shows a KX-HCM280 then taking 320 x 240
    // from the camera's ImageTransfer page. A "BB-" text without a usable size gets 320 x 240
    // instead, as with "640" alone, "0x480" or the longer name BB-HCM7350.
    int width, height;
    // sizeFromModel is stricter than having a size: WV-NS202(JPEG 640x480) does yield 640 x 480
    // but leaves the flag false, because in these rows it is set just for "BB-" texts whose size
    // was accepted.
    bool bb, sizeFromModel, push;
    int fps;
    const char* codecName;
  } cases[] = {
      {"BB-HCM735(MJPEG 640x480)", CODEC_MJPEG, 640, 480, true, true, false, 15, "MJPEG"},
      {"BB-HCM735(MPEG4 320x240)", CODEC_MPEG4, 320, 240, true, true, false, 15, "MPEG4"},
      {"BB-HCM735(H.264 1280x960)", CODEC_H264, 1280, 960, true, true, false, 15, "H.264"},
      {"BB-HCM735", CODEC_MJPEG, 320, 240, true, false, false, 15, ""},
      {"BB-HCM735(MPEG4 640)", CODEC_MPEG4, 320, 240, true, false, false, 15, "MPEG4"},
      {"BB-HCM7350(MJPEG 640x480)", CODEC_MJPEG, 320, 240, true, false, false, 15, "MJPEG"},
      {"BB-HCM735(MJPEG 0x480)", CODEC_MJPEG, 320, 240, true, false, false, 15, "MJPEG"},
      {"BB-HCM100(MPEG4 640x480)", CODEC_MJPEG, 640, 480, true, true, true, 15, "MPEG4"},
      {"BL-C30", CODEC_MJPEG, 0, 0, false, false, true, 15, ""},
      {"WV-NS202(JPEG 640x480 fps:10)", CODEC_MJPEG, 640, 480, false, false, false, 10, ""},
      {"WV-NS202(JPEG 640x480)", CODEC_MJPEG, 640, 480, false, false, false, 15, ""},
      {"WV-NS202 JPEG", CODEC_MJPEG, 320, 240, false, false, false, 15, ""},
      {"WV-NS202(MPEG4)", CODEC_MPEG4, 0, 0, false, false, false, 15, ""},
      {"KX-HCM280", CODEC_MJPEG, 0, 0, false, false, false, 15, ""},
      {"", CODEC_MJPEG, 0, 0, false, false, false, 15, ""},
  };
  for (const Case& c : cases) {
    const ModelSetting s = ParseModelText(c.text);
    // EXPECT rather than ASSERT, so one run reports every field that is wrong in a row, and the
    // remaining rows still run.
    EXPECT_EQ(s.codec, c.codec) << c.text;
    EXPECT_EQ(s.width, c.width) << c.text;
    EXPECT_EQ(s.height, c.height) << c.text;
    EXPECT_EQ(s.bb, c.bb) << c.text;
    EXPECT_EQ(s.sizeFromModel, c.sizeFromModel) << c.text;
    EXPECT_EQ(s.continuousPush, c.push) << c.text;
    EXPECT_EQ(s.frameRate, c.fps) << c.text;
    EXPECT_EQ(s.codecName, c.codecName) << c.text;
  }
}

TEST(PanasonicCamProtocol, SettingCheckAndWarning) {
  const ModelSetting s = ParseModelText("BB-HCM735(MJPEG 640x480)");
  // Codec and size must both be listed. The two replies after this one each break one half: the
  // right codec with 320x240, then the right size under MPEG4.
  EXPECT_TRUE(SettingListed("Return:0\r\nMJPEG 640x480\r\n", s));
  EXPECT_FALSE(SettingListed("Return:0\r\nMJPEG 320x240\r\n", s));
  EXPECT_FALSE(SettingListed("Return:0\r\nMPEG4 640x480\r\n", s));
  // The channel argument counts from 0 and the message from 1, so 2 is reported as Channel 3. The
  // whole sentence is compared, so any change of wording has to be made here too.
  EXPECT_EQ(
      InvalidSettingWarning(s, 2),
      "The video setting(codec:MJPEG, Resolution:640x480) in Channel 3 is invalid, it should select a valid "
      "settings.");
}

TEST(PanasonicCamProtocol, ReplyNumbersTable) {
  struct Case {
    std::string reply, label;
    // No value means that no number could be read, which keeps it apart from a real 0 or a
    // negative number such as -3. 99999999999 exceeds the int maximum of 2147483647 and is
    // refused, not clamped or wrapped.
    std::optional<int> value;
  } cases[] = {
      {"RTSPPortNo:8554\r\n", "RTSPPortNo:", 8554},
      {"RTSPPORT: 554\r\n", "RTSPPORT:", 554},
      {"UID=4711\r\n", "UID=", 4711},
      {"Data:-3\r\n", "Data:", -3},
      {"Data:\r\n", "Data:", std::nullopt},
      {"Data:x\r\n", "Data:", std::nullopt},
      {"nothing", "UID=", std::nullopt},
      {"UID=99999999999", "UID=", std::nullopt},
      {"PResolution:3", "PResolution:", 3},
      {"", "UID=", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplyNumber(c.reply, c.label), c.value) << c.reply;
  // ReplyPort narrows ReplyNumber to 1 to 65535. 0 and 65536 are the nearest values outside that
  // range, and 65535 is the last one accepted.
  EXPECT_EQ(ReplyPort("RTSPPortNo:0", "RTSPPortNo:"), std::nullopt);
  EXPECT_EQ(ReplyPort("RTSPPortNo:65536", "RTSPPortNo:"), std::nullopt);
  EXPECT_EQ(ReplyPort("RTSPPortNo:65535", "RTSPPortNo:"), 65535);
  // Codes 0 and 3 are the ends of the known range; 4 and -1 lie just outside it. The negative code
  // matters because ReplyNumber accepts a minus sign, so a reply can produce one.
  EXPECT_EQ(ResolutionOfCode(0), std::make_pair(640, 480));
  EXPECT_EQ(ResolutionOfCode(3), std::make_pair(1280, 1024));
  EXPECT_EQ(ResolutionOfCode(4), std::nullopt);
  EXPECT_EQ(ResolutionOfCode(-1), std::nullopt);
}

TEST(PanasonicCamProtocol, RequestTexts) {
  // The login is copied unchanged after "Basic", so the caller has to pass it already encoded in
  // Base64. The first argument chooses between the two stream pages.
  EXPECT_EQ(
      Series1VideoRequest(false, 640, 480, "YWJj"),
      "GET /nphMotionJpeg?&Resolution=640x480&Quality=Standard HTTP/1.1\r\nAuthorization: Basic YWJj\r\n"
      "UserAgent: Korvellab\r\nAccept: text/html, image/jpeg\r\nConnection: keep-alive\r\n\r\n");
  // 81 is the exact length of the request line, from "GET" to "HTTP/1.1"; the headers after it are
  // left out of this comparison. A longer path or size needs a new count.
  EXPECT_EQ(Series1VideoRequest(true, 320, 240, "x").substr(0, 81),
            "GET /cgi-bin/nphContinuousServerPush?Resolution=320x240&Quality=Standard HTTP/1.1");
  EXPECT_EQ(Series1AudioRequest("YWJj"),
            "GET /nphAudio?Mode=Mixed HTTP/1.1\r\nAuthorization: Basic YWJj\r\nUserAgent: Korvellab\r\n"
            "Connection: keep-alive\r\n\r\n");
  // The arguments are frame rate, width and session number. Series 2 is asked for a width alone,
  // and the text carries the session number but no login.
  EXPECT_EQ(
      Series2VideoRequest(10, 640, 77),
      "GET /cgi-bin/jpeg?connect=start&framerate=10&resolution=640&vmdinfo=none&UID=77 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(Series2AudioRequest(77),
            "GET /cgi-bin/audio?connect=start&protocol=http&UID=77 HTTP/1.1\r\n\r\n");
  // The text ends right after the Host value, without a line end or the closing blank line, so the
  // sender has to complete it. The wire test finds an Authorization header on these requests,
  // which this function is given no login for.
  EXPECT_EQ(KeepAliveRequest("jpeg", 5, "10.0.0.9"),
            std::string("GET /cgi-bin/keep_alive?mode=jpeg&protocol=http&UID=5 HTTP/1.1\r\nUser-Agent: ") +
                kKeepAliveAgent + "\r\nHost: 10.0.0.9");
}

TEST(PanasonicCamProtocol, ProfileListTable) {
  // The order is part of the test. The scan skips BB-HCM705, collects three entries of BB-HCM735
  // and stops at the bare "Panasonic - BB-HCM735", so the 160x120 entry after it is never listed.
  // The entry ending in "(x)" shows that a profile runs from the first '(' to the last ')'.
  const std::vector<std::string> models = {"Panasonic - BB-HCM705(MJPEG 640x480)",
                                           "Panasonic - BB-HCM735(MJPEG 640x480)",
                                           "Panasonic - BB-HCM735(MPEG4 320x240)",
                                           "Panasonic - BB-HCM735(H.264 1280x960) (x)",
                                           "Panasonic - BB-HCM735",
                                           "Panasonic - BB-HCM735(MJPEG 160x120)"};
  // Only MJPEG 640x480 survives this answer. 320x240 stands on the MJPEG line and on a line of its
  // own, but not on the MPEG4 line, so MPEG4 320x240 is dropped; H.264 has no line at all.
  const std::string answer = "Return:0\r\nMJPEG 640x480 320x240\r\nMPEG4 640x480\r\n320x240\r\n";
  struct Case {
    const char* name;
    std::string bare, answer;
    // When false, the answer is ignored. When true and nothing matches, the list stays empty;
    // listing all profiles in that case is left to the driver, as the wire test shows.
    bool filter;
    std::vector<std::string> profiles;
  } cases[] = {
      {"filtered", "BB-HCM735", answer, true, {"MJPEG 640x480"}},
      {"unfiltered, the scan ends at an entry without '('",
       "BB-HCM735",
       answer,
       false,
       {"MJPEG 640x480", "MPEG4 320x240", "H.264 1280x960) (x"}},
      {"other model", "BB-HCM705", answer, false, {"MJPEG 640x480"}},
      {"no model", "BB-XXX", answer, false, {}},
      {"prefix of a longer name", "BB-HCM73", answer, false, {}},
      {"empty answer filters all", "BB-HCM735", "", true, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BuildProfileList(models, c.bare, c.answer, c.filter), c.profiles) << c.name;
  // The codec and the size may have other words around and between them, but must share one line.
  // An empty profile matches nothing.
  EXPECT_TRUE(ProfileMatchesAnswer("MJPEG 640x480", "a\r\nx MJPEG y 640x480\r\n"));
  EXPECT_FALSE(ProfileMatchesAnswer("MJPEG 640x480", "MJPEG\r\n640x480\r\n"));
  EXPECT_FALSE(ProfileMatchesAnswer("", "anything"));
}

TEST(PanasonicCamProtocol, PtzPathTable) {
  struct Case {
    unsigned action;
    // Presets count from 0 here and from kPresetStartIndex at the camera: parameter 2 becomes
    // Data=3 and parameter 0 becomes Data=1. A stop yields no path, even for a direction that has
    // one.
    int stop, parameter;
    int result;
    std::string path;
    // 2 marks the request that stores a preset; the wire test sees it arrive as a POST with
    // "Data=3" in its body.
    int method;
  } cases[] = {
      {1, 0, 0, 1, "nphControlCamera?Direction=PanLeft", 1},
      {2, 0, 0, 1, "nphControlCamera?Direction=PanRight", 1},
      {3, 0, 0, 1, "nphControlCamera?Direction=TiltUp", 1},
      {4, 0, 0, 1, "nphControlCamera?Direction=TiltDown", 1},
      {7, 0, 2, 1, "nphPresetName?Data=3", 2},
      {8, 0, 0, 1, "nphControlCamera?Direction=Preset&Data=1&PresetOperation=Move", 1},
      {1, 1, 0, 0, "", 1},
      {5, 0, 0, 0, "", 1},
      {9, 0, 0, 0, "", 1},
      {11, 0, 1, 0, "", 1},
      {15, 0, 0, 0, "", 1},
      {17, 0, 0, 0, "", 1},
      {19, 0, 30, 0, "", 1},
      {99, 0, 0, 0, "", 1},
  };
  for (const Case& c : cases) {
    // Both outputs start afresh for each row, so a path left by an earlier row cannot pass for
    // this one's. Rows with result 0 expect exactly these starting values back.
    std::string path;
    int method = 1;
    EXPECT_EQ(BuildPtzPath(c.action, c.stop, c.parameter, kPresetStartIndex, &path, &method), c.result)
        << c.action;
    EXPECT_EQ(path, c.path) << c.action;
    EXPECT_EQ(method, c.method) << c.action;
  }
  _tagPTZINFO info{};
  FillPtzInfo(&info);
  // The ten entries not written out are zero, and the memcmp covers them too, so a capability
  // switched on by mistake fails here.
  const uint8_t caps[16] = {1, 1, 1, 1, 0, 1};
  EXPECT_EQ(std::memcmp(info.caps, caps, 16), 0);
  EXPECT_EQ(info.panSpeedMin, 0);
  EXPECT_EQ(info.panSpeedMax, 63);
  EXPECT_EQ(info.tiltSpeedDefault, 32);
  EXPECT_EQ(info.presetCount, 8);
}

TEST(PanasonicCamProtocol, UpnpRuleTakesTheModelNumberOfAGenericName) {
  // The maker word may stand anywhere in the maker's name and in any case. A device named just
  // "Network Camera" is listed by its model number, and left out if it has none.
  const netdev::UpnpSearchRule rule{.makerWord = "panasonic", .caseInsensitive = true, .entryPrefix = "Panasonic", .genericModelName = "Network Camera"};
  struct Case {
    const char* name;
    netdev::UpnpFinding finding;
    std::optional<std::string> text;
  } cases[] = {
      {"model name",
       {"Panasonic Corp.", "BB-HCM735", "http://10.1.1.5:8080/", "BB-X"},
       "Panasonic - BB-HCM735"},
      {"generic name",
       {"PANASONIC", "Network Camera", "http://10.1.1.5/", "WV-NS202"},
       "Panasonic - WV-NS202"},
      {"generic name without a number",
       {"panasonic", "Network Camera", "http://10.1.1.5/", std::nullopt},
       std::nullopt},
      {"other maker", {"Acme", "BB-HCM735", "http://10.1.1.5/", "x"}, std::nullopt},
      {"no presentation URL", {"Panasonic", "BB-HCM735", std::nullopt, "x"}, std::nullopt},
      {"URL without http://", {"Panasonic", "BB-HCM735", "ftp://10.1.1.5/", "x"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto entry = netdev::UpnpSearchEntry(rule, c.finding);
    // Reduces the entry to its text, so that "not listed" and "listed under another text" both
    // show up in one comparison.
    EXPECT_EQ(entry ? std::optional<std::string>(entry->text) : std::nullopt, c.text) << c.name;
  }
  const auto entry = netdev::UpnpSearchEntry(rule, cases[0].finding);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->host, "10.1.1.5");
  EXPECT_EQ(entry->port, 8080);
}

}  // namespace
