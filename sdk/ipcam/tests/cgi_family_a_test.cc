// Family A's command set against the fake group camera: the text requests with their paths and
// queries, the fixed-column status text (also cut short), and the recorder keys.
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

using fakes::DornExpiresReply;
using fakes::DornLineBody;
using fakes::DornStatusColumns;
using fakes::DornStatusText;

class FamilyA : public CgiSetFixture {
 protected:
  FamilyA() : CgiSetFixture(MakeCommandSetA()) {}
  // Makes the set a recorder of the kind (through its own DVR query).
  void Recorder(const char* dvrType) {
    // The fake reports the kind, the set's own query translates it, and the result is copied into
    // the record, where the key and PTZ commands find it. The requests are cleared last so that a
    // test sees just its own.
    cam.SetCgi("GetDVRtype.cgi", std::string("DVRtype = ") + dvrType + "\n");
    _tagCgiDvrInfo info{kCgiGetDvr};
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_GE(Run(info), 0);
    camera->m_nDvrValue = info.value;
    cam.ClearRequests();
  }
};

TEST_F(FamilyA, ServesEveryIdOfItsTable) {
  // The table is made of 1 to 18, 257, 258 and 8193 to 8243.
  std::vector<int> ids = {1, 2, 257, 258};
  for (int id = 3; id <= 18; ++id) ids.push_back(id);
  for (int id = 8193; id <= 8243; ++id) ids.push_back(id);
  camera->m_nDvrValue = 4;
  // 0, 19, 8192 and 8244 sit right beside the ranges and catch an off-by-one at either end; 4097
  // lies in the gap between them.
  ExpectServes(ids, {0, 19, 4097, 8192, 8244});
}

// Each row gives the id, the fields set by the caller, the path and the exact query. Fields go out
// in the set's own order and not the caller's: 8211 sets Sensitivity first but sends Enable first.
// Values are percent-encoded, so the & in a name becomes %26 and cannot start a new field. A field
// set to empty is sent as "aPass=", while a record with no field set sends an empty query. The
// four corner values of 8209 are joined into one Rect.
TEST_F(FamilyA, TextRequestsGoToTheirPathsWithTheirQueries) {
  ExpectTextRequests({
      {8201, {{"ResType", "3"}}, "ChangeResolution.cgi", "ResType=3"},
      {8209, {{"x1", "1"}, {"y1", "2"}, {"x2", "3"}, {"y2", "4"}}, "SetMonitorRect.cgi", "Rect=1,2,3,4"},
      {8211, {{"Sensitivity", "1"}, {"Enable", "1 2"}}, "SetMotionDetect.cgi", "Enable=1%202&Sensitivity=1"},
      {8213, {{"CameraName", "a&b c"}}, "SetName.cgi", "CameraName=a%26b%20c"},
      {8215, {{"User", "bob"}, {"Pass", "p&w=1"}}, "SetUser.cgi", "User=bob&Pass=p%26w%3D1"},
      {8216, {{"User", "bob"}}, "DelUser.cgi", "User=bob"},
      {8220,
       {{"Enable", "1"}, {"MailServer", "m"}, {"Sender", "s"}, {"Interval", "9"}, {"CheckFlag", "0"}},
       "SetMail.cgi",
       "Interval=9&Sender=s&MailServer=m&Enable=1&CheckFlag=0"},
      {8222,
       {{"Interface", "eth0"}, {"IPWay", "1"}, {"IP", "10.0.0.2"}, {"Netmask", "255.0.0.0"}},
       "SetIP.cgi",
       "Netmask=255.0.0.0&IPWay=1&IP=10.0.0.2&Interface=eth0"},
      {8224, {{"Port0", "80"}, {"Port1", "8080"}}, "SetHttp.cgi", "Port1=8080&Port0=80"},
      {8228,
       {{"Enable", "1"}, {"FtpServer", "f"}, {"User", "u"}, {"Pass", "p"}, {"UploadPath", "/x"}},
       "SetFtp.cgi",
       "User=u&UploadPath=%2Fx&Pass=p&FtpServer=f&Enable=1"},
      {8232, {{"Admin", "root"}, {"aPass", ""}}, "SetAdmin.cgi", "Admin=root&aPass="},
      {8234, {{"Language", "EN"}}, "SetLanguage.cgi", "Language=EN"},
      {8234, {}, "SetLanguage.cgi", ""},
      {8236, {{"GPIO1Out", "1"}, {"GPIO4Out", "0"}}, "SetIO.cgi", "GPIO4Out=0&GPIO1Out=1"},
      {8240, {{"Baudrate", "9600"}, {"PTZModel", "5"}}, "SetPTZ.cgi", "PTZModel=5&Baudrate=9600"},
      {8241, {{"Speed", "3"}, {"Dir", "Up"}}, "RS232.cgi", "Dir=Up&Speed=3"},
      {8243, {{"Dir", "QUAD_CH1"}}, "MoveCamera.cgi", "Dir=QUAD_CH1"},
      {8199, {}, "Reboot.cgi", "RebootNow=1"},
      {8200, {}, "SetFactoryDefault.cgi", ""},
  });
  // Four requests for the CCD values, in order, an empty value sending an empty query.
  cam.SetCgi("SetCCD.cgi", "");
  CgiTextRecord ccd(8238);
  ccd.Set("AES", "1");
  ccd.Set("AGC", "2");
  ccd.Set("MIRROR", "1");
  EXPECT_GE(Run(ccd.Data()), 0);
  // The record sets three of the four values. The one left out appears as the empty second query,
  // so the number of requests stays four.
  EXPECT_EQ(Queries("SetCCD.cgi"), (std::vector<std::string>{"AES=1", "", "AGC=2", "MIRROR=1"}));
  cam.SetReply("SetCCD.cgi", "HTTP/1.1 500 Error\r\n\r\n");
  cam.ClearRequests();
  // A 500 reply gives -14. The earlier requests were cleared, so the count below belongs to this
  // run alone.
  EXPECT_EQ(Run(ccd.Data()), -14);
  EXPECT_EQ(Queries("SetCCD.cgi").size(), 1u);  // stops at the first failure
  // A caller's text with a line break never reaches the camera.
  ExpectLineBreaksRefused({{8213, {{"CameraName", "x\r\nGET /Reboot.cgi?RebootNow=1"}}, "", ""},
                           {8215, {{"Pass", "a\nb"}}, "", ""},
                           {8209, {{"y2", "1\r"}}, "", ""},
                           {8222, {{"IP", "\n"}}, "", ""}});
}

TEST_F(FamilyA, ReadersStopAtTheFirstMissingKey) {
  cam.SetCgi("GetHttp.cgi", DornLineBody({{"Port1", "8080"}}));
  CgiTextRecord http(8223);
  // A missing key ends the read with -18, but values already read stay in the record, so a caller
  // must not take a filled field as a sign of success.
  EXPECT_EQ(Run(http.Data()), -18);
  EXPECT_EQ(http.Get("Port1"), "8080");  // read first (last of the table), kept
  cam.SetCgi("GetHttp.cgi", DornLineBody({{"Port0", "80"}, {"Port1", "8080"}}));
  EXPECT_EQ(Run(http.Data()), 0);
  EXPECT_EQ(http.Get("Port0"), "80");
  cam.SetCgi("GetTime.cgi", DornLineBody({{"UseNtp", "1"}, {"TimeZone", "8"}}));
  CgiTextRecord time(8225);
  EXPECT_EQ(Run(time.Data()), -18);  // NtpServer is missing: Sec1970 is not read
  EXPECT_EQ(time.Get("UseNtp"), "1");
  EXPECT_EQ(time.Get("Sec1970"), "");

  cam.SetCgi("GetVer1.cgi", "Version=V3.02\nBuild=7\n");
  CgiTextRecord version(8196);
  EXPECT_EQ(Run(version.Data()), 0);
  EXPECT_EQ(version.Get("Version"), "V3.02");
  cam.SetCgi("GetVer1.cgi", "Nothing\n");
  // This reader takes a missing key as success. The record still held V3.02 from the run before,
  // so the empty value shows that the old text is replaced and not kept.
  EXPECT_EQ(Run(version.Data()), 0);
  EXPECT_EQ(version.Get("Version"), "");

  cam.SetReply("GetMyself.cgi", DornExpiresReply("CameraName= Cam1\n" + std::string(100, 'x')));
  CgiTextRecord myself(8197);
  EXPECT_EQ(Run(myself.Data()), 0);
  // The field takes the text after the Expires header, cut to 63 characters: the 17 of the name
  // line and 46 of the hundred x's.
  EXPECT_EQ(myself.Get("Expires"), ("CameraName= Cam1\n" + std::string(100, 'x')).substr(0, 63));
  cam.SetCgi("GetMyself.cgi", "CameraName= Cam1\n");  // no Expires
  EXPECT_EQ(Run(myself.Data()), -1);

  cam.SetCgi("GetStatus.cgi", "tv_standard= 1\n");
  int flag[2] = {8193};
  // The result itself is the answer: 0 when the tv_standard line is found and 1 when it is not.
  // Neither is an error.
  EXPECT_EQ(Run(flag), 0);
  cam.SetCgi("GetStatus.cgi", "other= 1\n");
  EXPECT_EQ(Run(flag), 1);
  CgiStatusTextRecord status{8194};
  EXPECT_EQ(Run(status), -1);  // no Expires
}

TEST_F(FamilyA, StatusTextGivesVideoImageAndMotion) {
  DornStatusColumns columns;
  columns.brightness = 80;
  columns.contrast = 255;
  columns.saturation = 7;
  columns.hue = 128;
  columns.resolutionCode = '1';
  columns.compressionCode = '3';
  columns.rect[0] = 0;
  columns.rect[1] = 4999;
  columns.rect[2] = 9999;
  columns.rect[3] = 2000;
  cam.SetReply("GetStatus.cgi", DornExpiresReply(DornStatusText(columns)));
  _tagCgiImageAdjust image{kCgiGetImage};
  EXPECT_EQ(Run(image), 0);
  // Camera values run from 0 to 255 and are divided by 8, dropping the rest: 80 gives 10, 255
  // gives 31, 7 gives 0 and 128 gives 16.
  EXPECT_EQ(image.brightness, 10);
  EXPECT_EQ(image.contrast, 31);
  EXPECT_EQ(image.saturation, 0);
  EXPECT_EQ(image.hue, 16);

  _tagCgiVideoSettings video{kCgiGetVideo};
  // Differs from the expected 2, so the check shows that the reader wrote the field.
  video.standard = 1;
  EXPECT_EQ(Run(video), 0);
  EXPECT_EQ(video.standard, 2);
  EXPECT_EQ(video.resolution, 256);
  EXPECT_EQ(video.quality, 16);
  // The two masks list the allowed choices as bits, and the values just read are among them: 256
  // is in 0x20104 and 16 is in 0x1B.
  EXPECT_EQ(video.palResolutions, 0x20104);
  EXPECT_EQ(video.qualities, 0x1B);
  columns.resolutionCode = '4';
  cam.SetReply("GetStatus.cgi", DornExpiresReply(DornStatusText(columns)));
  EXPECT_EQ(Run(video), 0);
  EXPECT_EQ(video.standard, 2);  // kept
  // An unmatched resolution code is no failure: the call returns 0 and only this field becomes -1.
  EXPECT_EQ(video.resolution, -1);

  cam.SetCgi("GetMotionDetect.cgi", DornLineBody({{"Enable", "1"}, {"Sensitivity", "0"}}));
  _tagCgiMotionSettings motion{kCgiGetMotion};
  EXPECT_EQ(Run(motion), 0);
  EXPECT_EQ(motion.enabled[0], 1);
  // The two scales run in opposite directions: the camera's 0 is the highest sensitivity here, 2.
  EXPECT_EQ(motion.sensitivity[0], 2);
  EXPECT_EQ(motion.rect[0][0], 0);
  // Camera corners run from 0 to 9999 and are scaled to a 320 by 240 picture, rounding down: 4999
  // * 240 / 9999 = 119.99 gives 119, 9999 gives the full 320 and 2000 gives 48. The corners are
  // not sorted, so the second y may be the smaller one.
  EXPECT_EQ(motion.rect[0][1], 119);
  EXPECT_EQ(motion.rect[0][2], 320);
  EXPECT_EQ(motion.rect[0][3], 48);
  EXPECT_EQ(motion.areaCount, 1);
  EXPECT_EQ(motion.maxSensitivity, 2);
  // Disabled: only the motion request, the rectangle as it was.
  cam.SetCgi("GetMotionDetect.cgi", DornLineBody({{"Enable", "0"}, {"Sensitivity", "1"}}));
  cam.ClearRequests();
  // A marker value: it survives only if the reader leaves the rectangle alone.
  motion.rect[0][0] = 77;
  EXPECT_EQ(Run(motion), 0);
  EXPECT_EQ(motion.enabled[0], 0);
  EXPECT_EQ(motion.rect[0][0], 77);
  EXPECT_EQ(cam.CgiCalls().size(), 1u);
}

// Each reader needs the text only as far as its own columns. Video passes with 31 bytes and motion
// with 56, while the image values need 69 and still fail at 68. Text that is too short gives -18.
TEST_F(FamilyA, ShortStatusRepliesLeaveTheDefaults) {
  const std::string text = DornStatusText(DornStatusColumns{});
  struct Case {
    size_t length;  // bytes of the status text the reply holds
    int video, image, motion;
  } cases[] = {
      {0, -18, -18, -18}, {20, -18, -18, -18}, {31, 0, -18, -18},
      {56, 0, -18, 0},    {68, 0, -18, 0},     {69, 0, 0, 0},
  };
  cam.SetCgi("GetMotionDetect.cgi", DornLineBody({{"Enable", "1"}, {"Sensitivity", "1"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    cam.SetReply("GetStatus.cgi", DornExpiresReply(text.substr(0, c.length)));
    // Filled with other numbers first, so the -1 seen after a failure must have been written by
    // the reader.
    _tagCgiVideoSettings video{kCgiGetVideo, 8, 0, 8};
    EXPECT_EQ(Run(video), c.video);
    if (c.video < 0) {
      EXPECT_EQ(video.resolution, -1);
      EXPECT_EQ(video.quality, -1);
    }
    _tagCgiImageAdjust image{kCgiGetImage};
    EXPECT_EQ(Run(image), c.image);
    if (c.image < 0) {
      // 16 is what a camera value of 128 scales to, so a failed read leaves hue in the middle.
      EXPECT_EQ(image.hue, 16);
    }
    _tagCgiMotionSettings motion{kCgiGetMotion};
    // The motion reader behaves differently from the video one: on failure it keeps the caller's
    // rectangle instead of writing -1.
    motion.rect[0][2] = 5;
    EXPECT_EQ(Run(motion), c.motion);
    if (c.motion < 0) {
      EXPECT_EQ(motion.rect[0][2], 5);
    }
  }
  // Cut before the text even starts: the reply has no status text.
  cam.SetReply("GetStatus.cgi", "HTTP/1.1 200 OK\r\nExpires: 0\r\n\r\n");
  _tagCgiImageAdjust image{kCgiGetImage};
  // No status text gives -1, as opposed to the -18 of a text that is present but too short.
  EXPECT_EQ(Run(image), -1);
  EXPECT_EQ(image.brightness, 16);
}

TEST_F(FamilyA, SettersScaleAndStop) {
  for (const char* path :
       {"ChangeResolution.cgi", "ChangeCompressRatio.cgi", "ChangeBrightness.cgi", "ChangeContrast.cgi",
        "ChangeSaturation.cgi", "ChangeHue.cgi", "SetMotionDetect.cgi", "SetMonitorRect.cgi"})
    cam.SetCgi(path, "");
  _tagCgiVideoSettings video{kCgiSetVideo};
  // The setter turns its own numbers into camera codes: resolution 0 is sent as ResType 4 and
  // quality 8 as Ratio 2.
  video.resolution = 0;
  video.quality = 8;
  EXPECT_GE(Run(video), 0);
  EXPECT_EQ(Queries("ChangeResolution.cgi"), std::vector<std::string>{"ResType=4"});
  EXPECT_EQ(Queries("ChangeCompressRatio.cgi"), std::vector<std::string>{"Ratio=2"});
  video.resolution = 1 << 22;
  EXPECT_EQ(Run(video), -4);

  cam.ClearRequests();
  // A brightness of 33 is out of range and, being the first value, ends the call with -4 before
  // any request.
  _tagCgiImageAdjust bad{kCgiSetImage, 33, 1, 1, 1};
  EXPECT_EQ(Run(bad), -4);
  EXPECT_TRUE(cam.CgiCalls().empty());
  // Values are sent in order until one is out of range. Brightness 10 goes out as 80, contrast 40
  // stops the rest, and the call still succeeds because something was sent.
  _tagCgiImageAdjust image{kCgiSetImage, 10, 40, -1, 33};
  EXPECT_GE(Run(image), 0);
  // The scaled number replaces the caller's, so the same record cannot be sent again: 80 is well
  // past the 33 refused above.
  EXPECT_EQ(image.brightness, 80);  // written back times 8
  EXPECT_EQ(image.contrast, 40);
  ASSERT_EQ(cam.CgiCalls().size(), 1u);
  EXPECT_EQ(Queries("ChangeBrightness.cgi"), std::vector<std::string>{"Brightness=80"});
  _tagCgiImageAdjust all{kCgiSetImage, 1, 2, 3, 4};
  EXPECT_GE(Run(all), 0);
  EXPECT_EQ(Queries("ChangeHue.cgi"), std::vector<std::string>{"Hue=32"});

  _tagCgiMotionSettings motion{kCgiSetMotion, {1, 0, 0}, {{32, 24, 320, 240}}, {1}};
  EXPECT_GE(Run(motion), 0);
  EXPECT_EQ(Queries("SetMotionDetect.cgi"), std::vector<std::string>{"Enable=1&Sensitivity=1"});
  // The reverse of the reader's scaling, also rounded down: 32 * 9999 / 320 = 999.9 gives 999, and
  // the full 320 and 240 give 9999.
  EXPECT_EQ(Queries("SetMonitorRect.cgi"), std::vector<std::string>{"Rect=999,999,9999,9999"});
}

TEST_F(FamilyA, PtzOfCamerasAndRecorders) {
  cam.SetCgi("RS232.cgi", "");
  cam.SetCgi("SetPTZ.cgi", "");
  cam.SetCgi("MoveCamera.cgi", "");
  // The -1 fields mean "not given". A diagonal has no request of its own, so it is sent as one
  // step up and one step right.
  _tagCgiPtzCommand diagonal{kCgiPtzAction, -1, -1, -1, -1, kPtzUpRight};
  EXPECT_GE(Run(diagonal), 0);
  EXPECT_EQ(Queries("RS232.cgi"), (std::vector<std::string>{"Dir=Up", "Dir=Right"}));
  cam.ClearRequests();
  // The preset number and the name are joined as "2:a&b c" and then encoded, which keeps the &
  // inside the value.
  _tagCgiPtzCommand preset{kCgiPtzAction, -1, -1, -1, -1, kPtzStorePoint, "a&b c", 2};
  EXPECT_GE(Run(preset), 0);
  EXPECT_EQ(Queries("RS232.cgi"), std::vector<std::string>{"PointName=2%3Aa%26b%20c&Dir=Preset2"});
  // Protocol 64 is sent as the camera's model 20, and the fields left at -1 do not appear in the
  // query. The protocol is also remembered in the camera record.
  _tagCgiPtzCommand params{kCgiPtzAction, 64, 3, -1, -1, kPtzSetAll};
  EXPECT_GE(Run(params), 0);
  EXPECT_EQ(Queries("SetPTZ.cgi"), std::vector<std::string>{"PTZModel=20&CameraID=3"});
  EXPECT_EQ(camera->m_nPtzProtocol.load(), 64);
  _tagCgiPtzCommand patrol{kCgiPtzAction, -1, -1, -1, -1, kPtzPatrolStart};
  EXPECT_EQ(Run(patrol), -4);  // not offered by this family

  cam.SetCgi("GetPTZ.cgi", DornLineBody({{"PTZModel", "9"},
                                         {"Speed", "2"},
                                         {"CameraID", "1"},
                                         {"Baudrate", "2400"},
                                         {"PointName0", "door"}}));
  _tagCgiPtzSettings ptz{kCgiGetPtz};
  EXPECT_EQ(Run(ptz), -18);  // PointName9 .. PointName1 missing: the reader stops
  // The list of protocols is filled in only once all keys were read, so a failed read leaves it at
  // 0.
  EXPECT_EQ(ptz.protocols, 0);
  std::string names;
  for (int i = 9; i >= 0; --i) names += "PointName" + std::to_string(i) + "= p" + std::to_string(i) + "\n";
  cam.SetCgi(
      "GetPTZ.cgi",
      DornLineBody({{"PTZModel", "9"}, {"Speed", "2"}, {"CameraID", "1"}, {"Baudrate", "2400"}}) + names);
  EXPECT_EQ(Run(ptz), 0);
  // Model 9 comes back as protocol 16. Protocols are single bits, and 125 holds both this 16 and
  // the 64 sent above.
  EXPECT_EQ(ptz.protocol, 16);
  EXPECT_EQ(ptz.baudRate, 2400);
  EXPECT_STREQ(ptz.names[9], "p9");
  EXPECT_EQ(ptz.protocols, 125);

  Recorder("1");  // kind 8
  // The same action takes another route once the camera is a recorder: MoveCamera.cgi with UP
  // instead of RS232.cgi with Up.
  _tagCgiPtzCommand up{kCgiPtzAction, -1, -1, -1, -1, kPtzUp};
  EXPECT_GE(Run(up), 0);
  EXPECT_EQ(Queries("MoveCamera.cgi"), std::vector<std::string>{"Dir=UP"});
  _tagCgiPtzCommand home{kCgiPtzAction, -1, -1, -1, -1, kPtzHome};
  EXPECT_EQ(Run(home), -4);
}

// A key's meaning depends on the recorder kind. 177 takes two steps on kind "1" but one on kind
// "2", and channel 3 is QUAD_CH3 on kind "0". A key that the kind lacks gives -4 and sends
// nothing.
TEST_F(FamilyA, RecorderKeysByKind) {
  cam.SetCgi("MoveCamera.cgi", "");
  struct Case {
    const char* dvrType;  // "DVRtype = " value
    int key, result;
    std::vector<std::string> sent;
  } cases[] = {
      {"1", 177, 1, {"Dir=NINE_QUAD", "Dir=BT4_16"}},
      {"1", 179, 1, {"Dir=NINE_NINE", "Dir=BT16_16"}},
      {"2", 177, 1, {"Dir=BT4_16"}},
      {"2", 12, 1, {"Dir=CH12"}},
      {"2", 208, -4, {}},
      {"0", 3, 1, {"Dir=QUAD_CH3"}},
      {"0", 5, -4, {}},
      {"0", 209, 1, {"Dir=QUAD_4"}},
      {"0", 231, 1, {"Dir=PTZSTOP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dvrType) + " key " + std::to_string(c.key));
    Recorder(c.dvrType);
    _tagCgiDvrKey key{kCgiDvrKey, c.key, nullptr};
    EXPECT_EQ(Run(key), c.result);
    EXPECT_EQ(Queries("MoveCamera.cgi"), c.sent);
  }
  // The first step of a two-step key is not looked at.
  Recorder("1");
  cam.SetReply("MoveCamera.cgi", "HTTP/1.1 404 Not Found\r\n\r\n");
  _tagCgiDvrKey key{kCgiDvrKey, 177, nullptr};
  // Both steps are sent although the first one fails too; the result is that of the last.
  EXPECT_EQ(Run(key), -16);
  EXPECT_EQ(Queries("MoveCamera.cgi").size(), 2u);
  // A camera that is no recorder.
  Recorder("7");
  // -98 tells a camera that is no recorder from a recorder that lacks the key, which gives -4.
  EXPECT_EQ(Run(key), -98);
}

TEST_F(FamilyA, UserListBlocksAreTheCallers) {
  std::string lines;
  // The reply holds 24 users as pairs of lines, a name and then its privileges. The second user's
  // privileges are 40 characters long to test the cut.
  for (int i = 0; i < 24; ++i)
    lines += "user" + std::to_string(i) + "\n" + std::string(i == 1 ? 40 : 5, 'p') + "\n";
  cam.SetReply("GetUser.cgi", DornExpiresReply(lines));
  CgiUserList list{8214};
  list.showPrivileges = 1;
  EXPECT_EQ(Run(list), 0);
  // The list holds 20 users at most, so the last four are dropped. Privileges are cut to 19
  // characters.
  EXPECT_EQ(list.count, 20);
  EXPECT_STREQ(list.names[19], "user19");
  EXPECT_EQ(std::strlen(list.privileges[1]), 19u);
  EXPECT_EQ(Queries("GetUser.cgi"), std::vector<std::string>{"ShowPrivilege=true"});
  // The blocks filled by a successful read belong to the caller, who gives them back with this
  // call; it also sets the count to 0.
  FreeCgiUserList(list);
  EXPECT_EQ(list.count, 0);
  CgiUserList names{8214};
  EXPECT_EQ(Run(names), 0);
  EXPECT_EQ(names.privileges[0], nullptr);
  EXPECT_STREQ(names.names[1], "ppppp");  // without privileges every line is a name
  EXPECT_STREQ(names.names[3], std::string(39, 'p').c_str());
  // Freed before the record is used again, since the next read starts from an empty list.
  FreeCgiUserList(names);
  cam.SetCgi("GetUser.cgi", "user0\n");
  EXPECT_EQ(Run(names), -1);
  EXPECT_EQ(names.count, 0);
}

TEST_F(FamilyA, CcdAndIo) {
  cam.SetCgi("GetCCD.cgi", DornLineBody({{"AES", "0"}, {"BLC", "1"}, {"AGC", "2"}, {"MIRROR", "1"}}));
  _tagCgiCcdSettings ccd{kCgiGetCcd};
  EXPECT_EQ(Run(ccd), 0);
  EXPECT_EQ(ccd.blc, 1);
  // The MIRROR value lands in this field.
  EXPECT_EQ(ccd.fourth, 1);
  cam.SetCgi("GetIO.cgi", DornLineBody({{"GPIOIN0", "0"},
                                        {"GPIOIN1", "1"},
                                        {"GPIOOUT1", "1"},
                                        {"GPIOOUT2", "0"},
                                        {"GPIOOUT3", "0"},
                                        {"GPIOOUT4", "1"},
                                        {"Interval", "5"}}));
  // The sevens are markers, so the zeros below show that the reader overwrites both fields.
  _tagCgiIoState io{kCgiGetIo, 7, 7};
  EXPECT_EQ(Run(io), 0);
  EXPECT_EQ(io.mode, 0);
  EXPECT_EQ(io.interval, 0);
  // Camera outputs are numbered from 1 and the array from 0, so GPIOOUT1 is outputs[0] and
  // GPIOOUT4 is outputs[3].
  EXPECT_EQ(io.outputs[0], 1);
  EXPECT_EQ(io.outputs[3], 1);
  cam.SetCgi("SetIO.cgi", "");
  // Read and write share one record layout, so changing the id is enough to send the values just
  // read back to the camera.
  io.id = kCgiSetIo;
  EXPECT_GE(Run(io), 0);
  EXPECT_EQ(Queries("SetIO.cgi"), std::vector<std::string>{"GPIO4Out=1&GPIO3Out=0&GPIO2Out=0&GPIO1Out=1"});
  _tagCgiAudioSwitch audio{kCgiGetAudio, 5};
  EXPECT_EQ(Run(audio), 0);
  EXPECT_EQ(audio.enabled, 5);  // no request, nothing changed
}

}  // namespace
