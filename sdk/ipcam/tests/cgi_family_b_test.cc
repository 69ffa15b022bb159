// Family B's command set against the fake group camera: the text requests with their paths and
// queries, and the generic commands' conversions by model type, recorded as the camera saw them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cam_manager.h"
#include "cgi_command_set.h"
#include "cgi_set_fixture.h"
#include "dorn_cgi.h"
#include "fake_dorn_camera.h"
#include "test_timeouts.h"

namespace {

using fakes::DornTagBody;

// Runs command set B through the shared CGI fixture. A test picks a model type where it matters,
// scripts the camera's replies by path, runs a command struct, then checks the result code, the
// fields written back and the recorded queries. The type stays set until the next Type() call, so
// the order of steps within a test matters.
class FamilyB : public CgiSetFixture {
 protected:
  FamilyB() : CgiSetFixture(MakeCommandSetB()) {}
  // The camera's type code (its low byte is the model type).
  void Type(int typeCode) { camera->m_nCameraTypeCode = typeCode; }
};

TEST_F(FamilyB, TextRequestsGoToTheirPathsWithTheirQueries) {
  // Each row gives a command id, the fields filled in, the path and the exact query. The query
  // order belongs to the command, not to the row: 4098 is filled with TimeZone first but sends
  // UseNtp first. In the second 4107 row a Saturation of 33 drops out and takes Hue with it,
  // although Hue is still 3. Empty input differs by command: 4100 sends no query at all, while
  // 4126 still sends "User=".
  ExpectTextRequests({
      {4098,
       {{"TimeZone", "8"}, {"UseNtp", "1"}, {"Localtime", "1700000000"}, {"NtpIP", "10.0.0.9"}},
       "SetTime.cgi",
       "UseNtp=1&TimeZone=8&NtpIP=10.0.0.9&Localtime=1700000000"},
      {4100, {{"Name", "Front door"}}, "SetName.cgi", "Name=Front%20door"},
      {4100, {}, "SetName.cgi", ""},
      {4107,
       {{"Brightness", "5"}, {"Contrast", "1"}, {"Saturation", "4"}, {"Hue", "3"}},
       "SetAdjust.cgi",
       "Hue=3&Saturation=4&Contrast=1&Brightness=5"},
      {4107,
       {{"Brightness", "5"}, {"Contrast", "1"}, {"Saturation", "33"}, {"Hue", "3"}},
       "SetAdjust.cgi",
       "Contrast=1&Brightness=5"},
      {4111,
       {{"Proto", "1"}, {"Ipaddr", "10.0.0.2"}, {"Http_Port", "80"}},
       "SetNetwork.cgi",
       "Http_Port=80&Ipaddr=10.0.0.2&Proto=1"},
      {4115,
       {{"User", "u"}, {"Ddns_En", "1"}, {"updata_time", "60"}},
       "SetDDNS.cgi",
       "updata_time=60&User=u&Ddns_En=1"},
      {4119,
       {{"Smtp", "s"}, {"Sender", "a"}, {"Dest", "b"}, {"Bcc", "c"}, {"Subj", "d"}},
       "SetMail.cgi",
       "Subj=d&Smtp=s&Sender=a&Dest=b&Bcc=c"},
      {4125,
       {{"Check", "1"}, {"User", "bob"}, {"Pass", "p w"}, {"Authority", "2"}},
       "SetUser.cgi",
       "Authority=2&Pass=p%20w&User=bob&Check=1"},
      {4126, {}, "DelUser.cgi", "User="},
      {4131, {{"PTZModel", "9"}, {"Dir", "Up"}}, "SetPTZ.cgi", "CH=0&Dir=Up&PTZModel=9"},
      {4134, {{"DVRControl", "dvrkey_1"}}, "SetDVRKey.cgi", "DVRControl=dvrkey_1"},
      {4104, {}, "Reboot.cgi", "RebootNow"},
      {4105, {}, "SetFactoryDefault.cgi", "DefaultNow"},
  });
}

// The refused ids include the neighbours of the served ranges, such as 19 after 3-18, and 4096 and
// 4137 around 4097-4136, so a range that grows by one shows up here.
TEST_F(FamilyB, ServesEveryIdOfItsTable) {
  std::vector<int> ids = {1, 2, 257, 258, 4609, 4610};
  for (int id = 3; id <= 18; ++id) ids.push_back(id);
  for (int id = 4097; id <= 4136; ++id) ids.push_back(id);
  // Recorder keys depend on both the type and the recorder value. RecorderKeys shows type 41 with
  // value 4 accepting a key, while type 60 with value 0 answers -98.
  Type(41);
  camera->m_nDvrValue = 4;
  ExpectServes(ids, {0, 19, 256, 4096, 4137, 4608, 4611, 8193});
}

TEST_F(FamilyB, TextReadersFillTheirFieldsAndIgnoreMissingKeys) {
  cam.SetCgi("GetTime.cgi", DornTagBody({{"UseNtp", "1"}, {"TimeZone", "8"}, {"NtpIP", "pool.example"}}));
  CgiTextRecord time(4097);
  EXPECT_EQ(Run(time.Data()), 0);  // Localtime is missing: left empty
  EXPECT_EQ(time.Get("UseNtp"), "1");
  EXPECT_EQ(time.Get("NtpIP"), "pool.example");
  EXPECT_EQ(time.Get("Localtime"), "");
  // A value longer than its field is cut to the field.
  cam.SetCgi("GetName.cgi", "Name=" + std::string(100, 'n') + "<br>");
  CgiTextRecord name(4099);
  // This reader returns 1 on success where the time reader returns 0, so callers can't test for
  // one common success value.
  EXPECT_EQ(Run(name.Data()), 1);
  EXPECT_EQ(name.Get("Name"), std::string(63, 'n'));
  cam.SetCgi("GetName.cgi", "Other=1<br>");
  // A missing Name is an error, unlike the missing Localtime above, which still gave 0.
  EXPECT_EQ(Run(name.Data()), -18);
  // GPIO keys by model generation.
  cam.SetCgi("GetGPIO.cgi",
             DornTagBody({{"Output_Mode", "1"}, {"Output2", "1"}, {"COM_Module", "2"}, {"COM1OUT", "1"}}));
  CgiTextRecord gpio(4127);
  // The one reply holds both generations of keys, so only the type decides which are read: 61
  // takes Output_Mode and Output2, 41 takes COM_Module and COM1OUT.
  Type(61);
  EXPECT_EQ(Run(gpio.Data()), 0);
  EXPECT_EQ(gpio.Get("Output_Mode"), "1");
  EXPECT_EQ(gpio.Get("Output2"), "1");
  Type(41);
  EXPECT_EQ(Run(gpio.Data()), 0);
  EXPECT_EQ(gpio.Get("Output_Mode"), "2");  // COM_Module, in the same field
  EXPECT_EQ(gpio.Get("Output1"), "1");
  // A failed request comes back unchanged.
  CgiTextRecord ftp(4120);
  // No reply has been set up for this command, so its request fails. The same -16 comes back for a
  // 404 in PtzActions.
  EXPECT_EQ(Run(ftp.Data()), -16);
}

// A raw CR LF ends an HTTP request line, so a value holding one could start a second request. The
// setters refuse such a value instead of encoding it, whether the break is CR LF, a lone LF inside
// the text or the whole value.
TEST_F(FamilyB, SettersRefuseLineBreaksWithoutARequest) {
  ExpectLineBreaksRefused({{4100, {{"Name", "a\r\nGET /Reboot.cgi"}}, "", ""},
                           {4126, {{"User", "x\ny"}}, "", ""},
                           {4134, {{"DVRControl", "\n"}}, "", ""}});
}

TEST_F(FamilyB, VideoSettingsByModelType) {
  struct Case {
    const char* name;
    int type;
    fakes::DornPairs reply;
    // Expected results, mostly bit masks. Bit n of frameRates stands for n+1 frames: 0x3FC has
    // bits 2 to 9, so 3 to 10 frames, and 0x2108425C gives 3, 4, 5, 7, 10, 15, 20, 25 and 30.
    // Quality is a single bit, 1 shifted left by the level, so Jpeg_Quality 3 becomes 4. codecs
    // follows the model type, not the reply: type 41 reports 3 even while its Mode is h264, codec
    // 4.
    int codec, quality, ntsc, pal, resolution, frameRates, codecs;
  } cases[] = {
      {"type 161 mjpeg, quality from Jpeg_Quality",
       161,
       {{"Mode", "mjpeg"}, {"Jpeg_Quality", "3"}, {"Format", "PAL"}, {"Resolution", "vga"}, {"VBR", "14"}},
       2,
       4,
       0x400800,
       0x400800,
       1 << 11 /*unchanged*/,
       0x2108425C,
       2},
      {"type 161 sxga: 3 to 10 frames",
       161,
       {{"Mode", "mjpeg"}, {"Jpeg_Quality", "3"}, {"Format", "PAL"}, {"Resolution", "sxga"}},
       2,
       4,
       0x400800,
       0x400800,
       1 << 22,
       0x3FC,
       2},
      {"G3 d1 under PAL: no bit 22 in its mask",
       74,
       {{"Mode", "mpeg4"}, {"Format", "PAL"}, {"Resolution", "d1"}, {"VBR", "19"}},
       1,
       1,
       0x200842,
       0x200842,
       1 << 11,
       0x2108425C,
       3},
      {"Compression_Type 0: quality from Bitrate",
       41,
       {{"Mode", "h264"},
        {"Format", "NTSC"},
        {"Resolution", "vga"},
        {"Compression_Type", "0"},
        {"Bitrate", "900"}},
       4,
       4,
       0x40842,
       0xA0104,
       1 << 18,
       0x2108425C,
       3},
      {"VBR below every level",
       41,
       {{"Mode", "x"}, {"Format", "NTSC"}, {"VBR", "2"}},
       0,
       32,
       0x40842,
       0xA0104,
       1 << 11,
       0x2108425C,
       3},
      {"playback recorder: no quality or frame rates",
       90,
       {{"Mode", "mpeg4"}, {"Format", "NTSC"}, {"Resolution", "vga"}},
       1,
       32,
       0x40000,
       0x80000,
       1 << 18,
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type(c.type);
    // ">Mode" and ">Format" are read behind a tag, as these cameras list them.
    cam.SetCgi("GetMultimedia.cgi", "<br>" + DornTagBody(c.reply));
    _tagCgiVideoSettings v{kCgiGetVideo};
    // A known starting value shows when the reader leaves the resolution alone. That happens when
    // the reply has no Resolution, and for vga on type 161, whose mask 0x400800 holds only bits 11
    // and 22 and not the bit 18 that vga gives on type 41.
    v.resolution = 1 << 11;
    EXPECT_EQ(Run(v), 0);
    EXPECT_EQ(v.codec, c.codec);
    EXPECT_EQ(v.quality, c.quality);
    EXPECT_EQ(v.ntscResolutions, c.ntsc);
    EXPECT_EQ(v.palResolutions, c.pal);
    EXPECT_EQ(v.resolution, c.resolution);
    EXPECT_EQ(v.frameRates, c.frameRates);
    EXPECT_EQ(v.codecs, c.codecs);
  }
  cam.SetReply("GetMultimedia.cgi", "HTTP/1.1 500 Error\r\n\r\n");
  _tagCgiVideoSettings failed{kCgiGetVideo, 77};
  // A 500 answer gives -14, whereas a 404 gives -16 in PtzActions.
  EXPECT_EQ(Run(failed), -14);
  EXPECT_EQ(failed.quality, 77);  // untouched
}

TEST_F(FamilyB, SetVideoSendsTheLevelTablesAndBoundsTheFrameRate) {
  cam.SetCgi("SetMultimedia.cgi", "");
  Type(41);
  _tagCgiVideoSettings v{kCgiSetVideo};
  // One level sets three parameters at once: level 3 goes out as Jpeg_Quality=4, Bitrate=2000 and
  // VBR=7.
  v.quality = 8;  // level 3
  v.resolution = 1 << 11;
  v.codec = 1;
  v.standard = 2;
  v.frameRate = 40;
  EXPECT_EQ(Run(v), 0);
  // Standard 2 is PAL, so 40 is cut to 25. The bounded rate is written back to the caller's struct
  // as well as sent.
  EXPECT_EQ(v.frameRate, 25);
  // Waiting for the request first keeps the comparison from depending on whether it was already
  // recorded when Run returned.
  ASSERT_TRUE(cam.WaitForRequest("SetMultimedia.cgi", 1, 5000));
  EXPECT_EQ(Queries("SetMultimedia.cgi"),
            std::vector<std::string>{"CH=0&Jpeg_Quality=4&Bitrate=2000&VBR=7&Mode=mpeg4&Fps=25&Format=PAL"});
  // Without this the first request would satisfy the next wait for one request, and would also
  // appear among the queries compared.
  cam.ClearRequests();
  _tagCgiVideoSettings slow{kCgiSetVideo};
  // A quality of -1 sends none of the three level parameters, and a codec that isn't set sends no
  // Mode. The frame rate of 1 is raised to 3, the lowest rate in the mask.
  slow.quality = -1;
  slow.resolution = 1 << 21;
  slow.standard = 1;
  slow.frameRate = 1;
  Type(74);  // G3 at 800x600: at most 10; a nameless resolution bit is not sent
  EXPECT_EQ(Run(slow), 0);
  EXPECT_EQ(slow.frameRate, 3);
  ASSERT_TRUE(cam.WaitForRequest("SetMultimedia.cgi", 1, 5000));
  EXPECT_EQ(Queries("SetMultimedia.cgi"), std::vector<std::string>{"CH=0&Fps=3&Format=NTSC"});
}

// On type 41 the host's 0-32 scale is converted to and from the camera's smaller ones. The numbers
// agree with a brightness and saturation range of 0-10 and a contrast range of 0-4: saturation 9
// is 9*32/10 = 28.8, read as 28, and brightness 15 is 15*10/32 = 4.69, sent as 5. The setter
// writes the converted values back into the struct.
TEST_F(FamilyB, ImageAdjustScales) {
  Type(41);
  cam.SetCgi("GetAdjust.cgi",
             DornTagBody({{"Brightness", "5"}, {"Contrast", "2"}, {"Saturation", "9"}, {"Hue", "12"}}));
  _tagCgiImageAdjust get{kCgiGetImage};
  EXPECT_EQ(Run(get), 0);
  EXPECT_EQ(get.brightness, 16);
  EXPECT_EQ(get.contrast, 16);
  EXPECT_EQ(get.saturation, 28);
  EXPECT_EQ(get.hue, 32);
  Type(0);
  EXPECT_EQ(Run(get), 0);
  EXPECT_EQ(get.brightness, 5);
  // 33 lies just outside 0-32. Type 0 reports it although the reply lists a Saturation of 9, and
  // its brightness of 5 comes through unscaled.
  EXPECT_EQ(get.saturation, 33);

  cam.SetCgi("SetAdjust.cgi", "");
  Type(41);
  _tagCgiImageAdjust set{kCgiSetImage, 15, 24, 32, 40};
  EXPECT_GE(Run(set), 0);
  EXPECT_EQ(set.brightness, 5);
  EXPECT_EQ(set.contrast, 3);
  EXPECT_EQ(set.saturation, 10);
  EXPECT_EQ(set.hue, 40);  // outside 0-32: not sent
  // A saturation of 33 turns the conversion off even on type 41: brightness 15 and contrast 24 go
  // out as they are, and hue is left out although 0 is in range.
  _tagCgiImageAdjust plain{kCgiSetImage, 15, 24, 33, 0};
  EXPECT_GE(Run(plain), 0);
  EXPECT_EQ(plain.brightness, 15);
  EXPECT_EQ(Queries("SetAdjust.cgi"),
            (std::vector<std::string>{"Saturation=10&Contrast=3&Brightness=5", "Contrast=24&Brightness=15"}));
}

TEST_F(FamilyB, PtzSettingsAndPointNames) {
  Type(41);
  cam.SetCgi("GetPTZ.cgi", DornTagBody({{"PTZModel", "10"},
                                        {"PTZSpeed", "3"},
                                        {"PTZID", "2"},
                                        {"PTZBaudrate", "9600"},
                                        {"PName00", "gate"},
                                        {"PName01", "yard"},
                                        {"PName03", "roof"}}));
  _tagCgiPtzSettings p{kCgiGetPtz};
  EXPECT_EQ(Run(p), 0);
  // Protocols are single bits on the host's side: PTZModel 10 becomes 32, and PTZModel 9 pairs
  // with 16 in PtzActions.
  EXPECT_EQ(p.protocol, 32);
  EXPECT_EQ(p.deviceId, 2);
  EXPECT_EQ(p.baudRate, 9600);
  EXPECT_EQ(p.speed, 3);
  EXPECT_EQ(p.protocols, 125);
  EXPECT_STREQ(p.names[0], "gate");
  EXPECT_STREQ(p.names[1], "yard");
  // PName02 is missing, so reading stops there and "roof" in PName03 is not stored. The unused
  // names are marked with the byte 0xFF, not left empty.
  for (int i = 2; i < 32; ++i) EXPECT_STREQ(p.names[i], "\xFF") << i;  // from the first missing name on
  EXPECT_EQ(Queries("GetPTZ.cgi"), std::vector<std::string>{"CH=0"});
  Type(81);
  EXPECT_EQ(Run(p), 0);
  EXPECT_EQ(p.protocols, 256);
  EXPECT_EQ(p.speed, 5);  // camera speed 3 on the host's scale
  Type(95);
  EXPECT_EQ(Run(p), 0);
  EXPECT_EQ(p.protocols, 0x400000);
  EXPECT_EQ(Queries("GetPTZ.cgi").size(), 2u);  // a recorder is not asked
  // GetPTZ.cgi still has its good reply, so the -16 here comes from the model type.
  for (int type : {30, 60, 67}) {
    Type(type);
    EXPECT_EQ(Run(p), -16) << type;
  }
}

TEST_F(FamilyB, PtzActions) {
  cam.SetCgi("SetPTZ.cgi", "");
  struct Case {
    const char* name;
    // A -1 means the parameter isn't given. Area zoom reuses the fields: protocol and deviceId
    // carry the picture's width and height, baudRate and speed the point's x and y. In a 640x480
    // picture, 160,120 lies 160 left and 120 up from the centre and is sent as 10 and 8; the
    // corner 640,480 is sent as 21 and 17. An x of 700 is outside and refused.
    int type, action, protocol, deviceId, baudRate, speed, point;
    const char* pointName;
    std::string query;  // empty: refused with -4, nothing sent
  } cases[] = {
      {"move", 41, kPtzUpRight, -1, -1, -1, -1, -1, "", "CH=0&Dir=UpRight"},
      {"all parameters", 41, kPtzSetAll, 16, 1, 9600, 7, -1, "",
       "CH=0&PTZBaudrate=9600&PTZID=1&PTZSpeed=7&PTZModel=9"},
      {"speed on the camera scale", 61, kPtzSetSpeed, -1, -1, -1, 7, -1, "", "CH=0&PTZSpeed=4"},
      {"unknown protocol left out", 41, kPtzSetProtocol, 3, -1, -1, -1, -1, "", "CH=0&"},
      {"store a point", 41, kPtzStorePoint, -1, -1, -1, -1, 3, "a&b c",
       "CH=0&Dir=Preset3&PointName=3%3Aa%26b%20c"},
      {"remove a point", 41, kPtzRemovePoint, -1, -1, -1, -1, 4, "old", "CH=0&RemoveName=old&Dir=Remove4"},
      {"OSD", 41, kPtzOsdRight, -1, -1, -1, -1, -1, "", "CH=0&Dir=OSD_Right"},
      {"area zoom", 61, kPtzAreaZoom, 640, 480, 160, 120, -1, "", "CH=0&Up860=8&Left860=10&Dir=GoUpLeft"},
      {"area zoom down right", 80, kPtzAreaZoom, 640, 480, 640, 480, -1, "",
       "CH=0&Down860=17&Right860=21&Dir=GoDownRight"},
      {"area zoom outside the picture", 61, kPtzAreaZoom, 640, 480, 700, 10, -1, "", ""},
      {"area zoom on a model without it", 41, kPtzAreaZoom, 640, 480, 1, 1, -1, "", ""},
      {"recorder word", 94, kPtzZoomIn, -1, -1, -1, -1, -1, "", "CH=0&CMD=ZOOMIN"},
      {"recorder preset", 94, kPtzGoPoint, -1, -1, -1, -1, 6, "", "CH=0&CMD=GOPRESET&POINTER=6"},
      {"recorder without the action", 94, kPtzOsdMenu, -1, -1, -1, -1, -1, "", ""},
      {"unknown action", 41, 99, -1, -1, -1, -1, -1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type(c.type);
    cam.ClearRequests();
    _tagCgiPtzCommand command{kCgiPtzAction, c.protocol, c.deviceId, c.baudRate,
                              c.speed,       c.action,   {},         c.point};
    // The braces above zeroed the name, so copying at most one byte less than its size keeps it
    // terminated.
    std::strncpy(command.name, c.pointName, sizeof command.name - 1);
    const int r = Run(command);
    if (c.query.empty()) {
      EXPECT_EQ(r, -4);
      EXPECT_TRUE(cam.CgiCalls().empty());
    } else {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(Queries("SetPTZ.cgi"), std::vector<std::string>{c.query});
    }
  }
  // The protocol of a command is the camera's from then on, except where the camera keeps its own.
  Type(41);
  _tagCgiPtzCommand set{kCgiPtzAction, 32, -1, -1, -1, kPtzSetProtocol};
  Run(set);
  EXPECT_EQ(camera->m_nPtzProtocol.load(), 32);
  Type(61);
  // A protocol other than the stored 32 is needed here, or a wrong store on type 61 would go
  // unnoticed.
  set.protocol = 16;
  Run(set);
  EXPECT_EQ(camera->m_nPtzProtocol.load(), 32);
  // A refused request is the action's failure.
  cam.SetReply("SetPTZ.cgi", "HTTP/1.1 404 Not Found\r\n\r\n");
  _tagCgiPtzCommand up{kCgiPtzAction, -1, -1, -1, -1, kPtzUp};
  EXPECT_EQ(Run(up), -16);
}

TEST_F(FamilyB, RecorderKeys) {
  cam.SetCgi("SetDVRKey.cgi", "");
  cam.SetCgi("SetPlayCmd.cgi", "");
  cam.SetCgi("SetTimePlay.cgi", "");
  // SYSTEMTIME has the weekday as its third member, so this is 9 March 2024, 14:05:07, sent as
  // 240309140507.
  const SYSTEMTIME when{2024, 3, 0, 9, 14, 5, 7, 0};
  struct Case {
    // On type 41 the recorder value selects the key names: key 209 is dvrkey_right at 8 but
    // dvrkey_5 at 4, and at 16 key 12 passes while 17 is refused. Types 90 and 91 use the playback
    // paths instead, and key 173 is refused without a time.
    int type, dvr, key;
    const SYSTEMTIME* time;
    int result;
    std::string path, query;
  } cases[] = {
      {41, 8, 209, nullptr, 1, "SetDVRKey.cgi", "DVRControl=dvrkey_right"},
      {41, 4, 209, nullptr, 1, "SetDVRKey.cgi", "DVRControl=dvrkey_5"},
      {41, 16, 12, nullptr, 1, "SetDVRKey.cgi", "DVRControl=dvrkey_12"},
      {41, 16, 17, nullptr, -4, "", ""},
      {60, 0, 1, nullptr, -98, "", ""},
      {90, 0, 169, nullptr, 1, "SetPlayCmd.cgi", "PLAYSTATE=FF8"},
      {91, 0, 173, &when, 1, "SetTimePlay.cgi", "EVENT=240309140507"},
      {91, 0, 173, nullptr, -4, "", ""},
      {90, 0, 1, nullptr, -4, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " key " + std::to_string(c.key));
    Type(c.type);
    camera->m_nDvrValue = c.dvr;
    cam.ClearRequests();
    _tagCgiDvrKey key{kCgiDvrKey, c.key, c.time};
    EXPECT_EQ(Run(key), c.result);
    if (c.path.empty())
      EXPECT_TRUE(cam.CgiCalls().empty());
    else
      EXPECT_EQ(Queries(c.path), std::vector<std::string>{c.query});
  }
  cam.SetCgi("GetDVRCHANNEL.cgi", "dvr_channel=8<br>");
  _tagCgiDvrInfo info{kCgiGetDvr};
  EXPECT_EQ(Run(info), 1);
  EXPECT_EQ(info.value, 8);
}

TEST_F(FamilyB, MotionCcdAndIo) {
  Type(57);
  cam.SetCgi("GetMotionDetect.cgi", DornTagBody({{"md1_ena", "1"},
                                                 {"md1_ulr", "1"},
                                                 {"md1_ulc", "2"},
                                                 {"md1_lrr", "9"},
                                                 {"md1_lrc", "11"},
                                                 {"level_sen1", "7"},
                                                 {"md2_ena", "0"}}));
  _tagCgiMotionSettings m{kCgiGetMotion};
  EXPECT_EQ(Run(m), 0);
  EXPECT_EQ(m.enabled[0], 1);
  EXPECT_EQ(m.enabled[1], 0);
  // The corners are stored in the order ulr, ulc, lrr, lrc, so index 3 is md1_lrc.
  EXPECT_EQ(m.rect[0][3], 11);
  EXPECT_EQ(m.sensitivity[0], 7);
  EXPECT_EQ(m.areaCount, 3);
  EXPECT_EQ(m.maxSensitivity, 10);
  Type(41);  // firmware below 1.06: the plain request
  EXPECT_EQ(Run(m), 0);
  EXPECT_EQ(m.areaCount, 1);
  EXPECT_EQ(Queries("GetMotionDetect.cgi"), (std::vector<std::string>{"CH=0", ""}));
  cam.SetCgi("SetMotionDetect.cgi", "");
  // The struct just read is reused for writing. All three areas are sent although type 41 reported
  // one, but only the enabled first area adds its corners and sensitivity.
  m.id = kCgiSetMotion;
  m.enabled[2] = 0;
  EXPECT_GE(Run(m), 0);
  EXPECT_EQ(Queries("SetMotionDetect.cgi"),
            std::vector<std::string>{
                "CH=0&level_sen1=7&md3_ena=0&md2_ena=0&md1_lrc=11&md1_lrr=9&md1_ulc=2&md1_ulr=1&"
                "md1_ena=1&md_enable=1"});
  _tagCgiMotionSettings failed{kCgiGetMotion};
  cam.SetReply("GetMotionDetect.cgi", "HTTP/1.1 500 Error\r\n\r\n");
  EXPECT_EQ(Run(failed), -14);
  EXPECT_EQ(failed.sensitivity[2], 5);

  _tagCgiCcdSettings ccd{kCgiGetCcd};
  // GetCCD fails because no reply is set for it, yet aes still reads 1 afterwards.
  EXPECT_EQ(Run(ccd), -16);
  EXPECT_EQ(ccd.aes, 1);
  cam.SetCgi("SetCCD.cgi", "");
  _tagCgiCcdSettings setCcd{kCgiSetCcd, 1, 0, 2, 1};
  EXPECT_GE(Run(setCcd), 0);
  EXPECT_EQ(Queries("SetCCD.cgi"), std::vector<std::string>{"FLC=1&AGC=2&BLC=0&AES=1"});

  cam.SetCgi("SetGPIO.cgi", "");
  // Mode 1 sends the four outputs as Slide keys and mode 2 as PT keys. The type picks the
  // spelling: Out1Slide and Output_Mode on 57, COM1Slide and COMModule on 41.
  _tagCgiIoState io{kCgiSetIo, 1, 60, {1, 0, 0, 1}};
  Type(57);
  EXPECT_GE(Run(io), 0);  // the newer keys
  Type(41);
  EXPECT_GE(Run(io), 0);
  io.mode = 2;
  io.interval = 0;  // not sent
  EXPECT_GE(Run(io), 0);
  io.mode = 3;  // no output field for this mode
  EXPECT_GE(Run(io), 0);
  EXPECT_EQ(Queries("SetGPIO.cgi"),
            (std::vector<std::string>{
                "Out4Slide=1&Out3Slide=0&Out2Slide=0&Out1Slide=1&Output_Mode=1&Output_Interval=60",
                "COM4Slide=1&COM3Slide=0&COM2Slide=0&COM1Slide=1&COMModule=1&CInterval=60",
                "COM4PT=1&COM3PT=0&COM2PT=0&COM1PT=1&COMModule=2", "COMModule=3"}));
  Type(57);
  cam.SetCgi("GetGPIO.cgi", DornTagBody({{"Output_Mode", "1"}, {"Output_Interval", "30"}, {"Output3", "1"}}));
  _tagCgiIoState get{kCgiGetIo};
  EXPECT_EQ(Run(get), 0);
  EXPECT_EQ(get.mode, 1);
  EXPECT_EQ(get.interval, 30);
  EXPECT_EQ(get.outputs[2], 1);
  Type(90);
  // Type 90 succeeds but reports mode -1, even though the reply holds Output_Mode=1, so a result
  // of 0 alone doesn't mean there is a mode.
  EXPECT_EQ(Run(get), 0);
  EXPECT_EQ(get.mode, -1);
}

TEST_F(FamilyB, RecordTimesAndEvents) {
  cam.SetCgi(
      "GetRecordTime.cgi",
      DornTagBody({{"record_start", "1700000000"}, {"record_end", "1700003600"}, {"record_hdd", "2"}}));
  CgiRecordTimes times{4609};
  EXPECT_EQ(Run(times), 0);
  // 1700000000 is 14 November 2023, 22:13:20 UTC, and the end is 3600 seconds later. The hours are
  // expected in UTC, with no local offset.
  EXPECT_EQ(times.start.wYear, 2023);
  EXPECT_EQ(times.start.wMonth, 11);
  EXPECT_EQ(times.start.wDay, 14);
  EXPECT_EQ(times.start.wHour, 22);
  EXPECT_EQ(times.end.wHour, 23);
  // That day was a Tuesday, which would be 2; the weekday is not worked out and stays 0.
  EXPECT_EQ(times.start.wDayOfWeek, 0);
  EXPECT_EQ(times.disk, 2);

  // Three announced, two listed: each event's numbers follow a tag.
  cam.SetCgi("GetEvent.cgi", "EventTotalNumber=3<br>24 1 2 3 4 5 6 7<br>24 1 2 3 4 6 8 9<br>");
  CgiEventQueue queue;
  CgiEventRequest events{4610, 1, &queue};
  // The announced total is not enforced: two listed events out of three still count as success. In
  // each list the first number is the year since 2000 and the sixth the second.
  EXPECT_EQ(Run(events), 1);
  // The checks below index the queue, so a wrong size has to end the test here.
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0]->time.wYear, 2024);
  EXPECT_EQ(queue[1]->time.wSecond, 6);
  EXPECT_EQ(queue[1]->seventh, 8);
  EXPECT_EQ(queue[1]->eighth, 9);
  // The queue holds plain pointers that the caller owns and must release with free, not delete.
  for (CgiEventRecord* e : queue) std::free(e);
  EXPECT_EQ(cam.CgiCalls().back().query, "SLAVE");
  // Selector 1 asked for "SLAVE"; 2 is refused with -4.
  events.which = 2;
  EXPECT_EQ(Run(events), -4);
}

}  // namespace
