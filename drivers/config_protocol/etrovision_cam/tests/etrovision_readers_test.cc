// The etrovision_cam page readers and PTZ texts, with the pages the devices serve and bad ones.
#include "etrovision_readers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace etrovision;

TEST(EtrovisionReaders, Identity) {
  struct Case {
    const char* name;
    std::string page;
    // Without the flag, an EV model supplies the label and a hiddenmod beside it must be equal.
    // With the flag, hiddenmod supplies the label and must differ from model.
    bool generic;
    HRESULT result;
    std::string label;
  };
  // 2 + 62 characters, one more than a model may have. Too long a name is refused with an empty
  // label, not cut to fit.
  const std::string tooLong = "EV" + std::string(62, 'X');  // 64 characters
  const std::string longest = tooLong.substr(0, 63);  // 63: taken
  const Case cases[] = {
      {"model alone", "var a;\nmodel=EV8580U\n", false, S_OK, "Etrovision - EV8580U"},
      {"model and equal hiddenmod", "model=EV6120 hiddenmod=EV6120", false, S_OK, "Etrovision - EV6120"},
      {"models differ", "model=EV6120 hiddenmod=EV6121", false, E_FAIL, "Etrovision - EV6120"},
      {"generic: equal models refused", "hiddenmod=EV6120 model=EV6120", true, E_FAIL, "Etrovision - EV6120"},
      {"generic: hiddenmod differs", "hiddenmod=EV6120 model=XYZ", true, S_OK, "Etrovision - EV6120"},
      {"generic: no hiddenmod", "model=EV6120", true, E_FAIL, ""},
      {"other maker", "model=DVS-310-1", false, S_OK, "D-Link - DVS-310-1"},
      {"title", "<html><title>EV8580 Server</title>", false, S_OK, "Etrovision - EV8580"},
      {"cam_set", "<a href=cam_set.asp>", false, S_OK, "Etrovision - Network Video Server"},
      {"yoko title", "<title>IP Surveillance</title>", false, S_OK, "YOKO - Network Video Device"},
      {"nothing known", "<html></html>", false, E_FAIL, ""},
      {"empty page", "", false, E_FAIL, ""},
      {"model of 64 characters", "model=" + tooLong, false, E_FAIL, ""},
      {"model of 63 characters", "model=" + longest, false, S_OK, "Etrovision - " + longest},
      {"hiddenmod of 64 characters", "model=EV1 hiddenmod=" + tooLong, false, E_FAIL, ""},
      {"empty model", "model= hiddenmod=EV1", false, E_FAIL, ""},
      {"title cut short", "<title>EV", false, S_OK, "Etrovision - EV"},
  };
  for (const Case& c : cases) {
    // The brand passed in labels the EV models and the cam_set page; DVS models and the YOKO title
    // bring their own brand.
    Identity id = ReadIdentity(c.page, c.generic, "Etrovision");
    EXPECT_EQ(id.result, c.result) << c.name;
    // The label counts on failure too: a refused pair of models still reports "Etrovision -
    // EV6120" beside E_FAIL, whereas a page with no usable model leaves it empty.
    EXPECT_EQ(id.label, c.label) << c.name;
  }
}

TEST(EtrovisionReaders, PagesOfTheConfigurationPortAndLogin) {
  // The port is the number after the host name argument; the blank before it and the third
  // argument may both be absent, as the next case shows.
  EXPECT_EQ(ReadConfigPort("x NVSControl.PutAddress( location.hostname, 1852, 0);"), 1852);
  EXPECT_EQ(ReadConfigPort("NVSControl.PutAddress( location.hostname,7000)"), 7000);
  // 70000 is above 65535, the highest port. The 14-digit number below would not fit 32 bits
  // either, and must give no port instead of a wrapped one.
  EXPECT_EQ(ReadConfigPort("NVSControl.PutAddress( location.hostname, 70000)"), std::nullopt);
  EXPECT_EQ(ReadConfigPort("NVSControl.PutAddress( location.hostname, "), std::nullopt);
  EXPECT_EQ(ReadConfigPort("NVSControl.PutAddress( location.hostname, 99999999999999)"), std::nullopt);
  EXPECT_EQ(ReadConfigPort(""), std::nullopt);
  EXPECT_TRUE(WantsFormLogin("<script src=timeout.asp>"));
  EXPECT_FALSE(WantsFormLogin("<html>"));
  // The blank, the ampersand and the equals sign are percent-encoded, so a password such as p&w=1
  // stays one field of the form.
  EXPECT_EQ(FormLoginBody("ad min", "p&w=1"), "user=ad%20min&passwd=p%26w%3D1&s_type=admin");

  // The cookie ends at the semicolon, at the line end or, as two cases below show, at the end of
  // the text; attributes such as path are dropped.
  EXPECT_EQ(ReadSessionCookie("HTTP/1.1 302 Found\r\nSet-Cookie: SID=abc; path=/\r\n"), "SID=abc");
  EXPECT_EQ(ReadSessionCookie("Set-Cookie: SID=abc\r\n"), "SID=abc");
  EXPECT_EQ(ReadSessionCookie("Set-Cookie: " + std::string(63, 'c')), std::string(63, 'c'));
  // 63 characters are the most a cookie may have. A longer one yields none, since a shortened
  // session value would be useless to send back.
  EXPECT_EQ(ReadSessionCookie("Set-Cookie: " + std::string(64, 'c') + ";"), std::nullopt);
  EXPECT_EQ(ReadSessionCookie("Set-Cookie: ;"), std::nullopt);
  EXPECT_EQ(ReadSessionCookie("HTTP/1.1 302 Found\r\n"), std::nullopt);

  // Key names match in any case and the first port line wins, so 8554 is taken and the later 1
  // ignored.
  EXPECT_EQ(ReadRtspPort("format=RTP\nPort=8554\nport=1\n"), 8554);
  // The format line may follow the port, so the whole page has to be read before deciding.
  EXPECT_EQ(ReadRtspPort("name=x\nport=554\nformat=RTP"), 554);
  EXPECT_EQ(ReadRtspPort("format=JPEG\nport=554\n"), std::nullopt);
  EXPECT_EQ(ReadRtspPort("format=RTP\nport\n"), std::nullopt);
  // Port 0 counts as no port, like a port line without a value.
  EXPECT_EQ(ReadRtspPort("format=RTP\nport=0\n"), std::nullopt);
  EXPECT_EQ(ReadRtspPort(""), std::nullopt);

  EXPECT_EQ(StreamNumber("EV8580 Stream2"), 2);
  EXPECT_EQ(StreamNumber("EV8580"), 1);
  // The word without a digit falls back to the first stream, as does a model text without it.
  EXPECT_EQ(StreamNumber("EV8580 Stream"), 1);
}

TEST(EtrovisionReaders, PtzTexts) {
  struct Case {
    unsigned code;
    bool stop;
    const char* text;  // nullptr: none
  };
  // The sign gives the direction: code 1 pans with p=-3 and code 2 with p=3. Codes 11 and 18 start
  // nothing, yet stopping 18 sends the all-zero move. Focus has its own stop text, and presets
  // have none.
  const Case cases[] = {
      {1, false, "config/ptz_move_cont.cgi?p=-3&t=0&z=0"}, {2, false, "config/ptz_move_cont.cgi?p=3&t=0&z=0"},
      {3, false, "config/ptz_move_cont.cgi?p=0&t=5&z=0"},  {4, false, "config/ptz_move_cont.cgi?p=0&t=-5&z=0"},
      {5, false, "config/ptz_move_cont.cgi?p=0&t=0&z=2"},  {6, false, "config/ptz_move_cont.cgi?p=0&t=0&z=-2"},
      {7, false, "config/ptz_preset.cgi?name=5&act=add"},  {8, false, "config/ptz_preset.cgi?name=5&act=go"},
      {9, false, "config/focus_cont.cgi?f=32"},            {10, false, "config/focus_cont.cgi?f=-32"},
      {11, false, nullptr},                                {18, false, nullptr},
      {1, true, "config/ptz_move_cont.cgi?p=0&t=0&z=0"},   {6, true, "config/ptz_move_cont.cgi?p=0&t=0&z=0"},
      {7, true, nullptr},                                  {8, true, nullptr},
      {9, true, "config/focus_cont.cgi?f=0"},              {10, true, "config/focus_cont.cgi?f=0"},
      {18, true, "config/ptz_move_cont.cgi?p=0&t=0&z=0"},
  };
  for (const Case& c : cases) {
    // A code without a request must leave the output as it was; this marker shows any write to it.
    std::string out = "untouched";
    // Pan takes the 3 and tilt the last 5. Preset 4 goes out as name=5, one higher, just as
    // GotoPreset(4) does in the wire test. Zoom 2 and focus 32 are fixed and follow none of these
    // arguments.
    bool has = PtzCommand(c.code, c.stop, 4, 3, 5, &out);
    EXPECT_EQ(has, c.text != nullptr) << c.code << " " << c.stop;
    EXPECT_EQ(out, c.text ? c.text : "untouched") << c.code << " " << c.stop;
  }
}

}  // namespace
