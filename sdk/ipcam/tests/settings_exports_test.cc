// The settings and PTZ exports against the fake group camera while it streams: the index numbers
// the caller sees for the camera's offers, what each set export sends, and the failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cam_record.h"
#include "dorn_cgi.h"
#include "fake_dorn_camera.h"
#include "ipcam_sdk.h"
#include "library_state.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "scripted_stream.h"
#include "streaming_camera.h"

namespace {

using fakes::DornStatusColumns;
using fakes::DornTagBody;
using fakes::FakeDornCamera;
using ipcam_test::FrameLog;

using SettingsExports = ipcam_test::StreamingCamera;

// Checks the route between the caller's indexes and the camera's own codes in both directions.
// Replies are put on the fake before Streaming connects, because the library learns at connection
// what the camera offers. The get exports then turn reply fields into indexes, and the set exports
// turn indexes back into CGI queries, which the fake records for comparison. A camera that was
// created but never connected shows the refusals. The library keeps its setting tables by camera
// id, so the tests use ids of their own, 30 to 33.
TEST_F(SettingsExports, VideoIndexesOfAFamilyACamera) {
  DornStatusColumns columns;
  columns.resolutionCode = '1';   // PAL, bit 8
  columns.compressionCode = '2';  // quality bit 8
  fakes::ServeFamilyA(cam, fakes::DornStatusText(columns));
  cam.SetCgi("ChangeResolution.cgi", "");
  cam.SetCgi("ChangeCompressRatio.cgi", "");
  IPCAM_HANDLE h = Streaming(30);
  _tagCamVideoSetting video{};
  ASSERT_TRUE(Dorn_Cam_GetVideo(h, &video));
  EXPECT_EQ(video.resolutionIndex, 1);  // of bits 2, 8, 17 offered under PAL
  // Index 2 counts from zero, so it names bit 3, whose mask is the 8 set up above.
  EXPECT_EQ(video.qualityIndex, 2);     // of bits 0, 1, 3, 4
  EXPECT_EQ(video.standard, 2);
  EXPECT_EQ(video.codec, 2);
  int width = 0, height = 0;
  EXPECT_TRUE(Dorn_Cam_GetResolutionSet(h, 2, &width, &height));
  EXPECT_EQ(width, 704);
  EXPECT_EQ(height, 576);
  // Three resolutions are offered, so 2 is the last valid index and 3 is the first one refused.
  EXPECT_FALSE(Dorn_Cam_GetResolutionSet(h, 3, &width, &height));
  // An index the camera does not offer keeps its current resolution.
  EXPECT_TRUE(Dorn_Cam_SetVideo(h, _tagCamVideoSetting{7, 0, 10, 2, 2}));
  // Index 7 is out of range, so the code sent is the 1 the status reply reported; quality index 0
  // is valid and goes out as asked.
  EXPECT_EQ(cam.QueriesOf("ChangeResolution.cgi"), std::vector<std::string>{"ResType=1"});
  EXPECT_EQ(cam.QueriesOf("ChangeCompressRatio.cgi"), std::vector<std::string>{"Ratio=0"});
  // The id's tables go with the camera; the sizes stay until the next read.
  const int id = 30;
  EXPECT_EQ(Dorn_Cam_Delete(&h), 0);
  // The lock is held to the end of the test body and is released before TearDown calls
  // Dorn_Cam_Deinit.
  std::lock_guard<std::recursive_mutex> g(Lib().lock);
  EXPECT_TRUE(Lib().settingTables[id].video.resolutions.empty());
  EXPECT_TRUE(Lib().settingTables[id].video.qualities.empty());
  EXPECT_EQ(Lib().settingTables[id].video.sizes.size(), 3u);
}

TEST_F(SettingsExports, ReadsOfACameraThatIsNotStreaming) {
  IPCAM_HANDLE h = Camera(31);
  _tagCamMotionInfo motion;
  // Filling the struct with a non-zero pattern proves that the failing read still writes its
  // defaults: sensitivity 5 and zeros elsewhere.
  std::memset(&motion, 0x7F, sizeof motion);
  EXPECT_FALSE(Dorn_Cam_GetMotion(h, &motion));
  for (int s : motion.setting.sensitivity) EXPECT_EQ(s, 5);
  EXPECT_EQ(motion.setting.enabled[0], 0);
  EXPECT_EQ(motion.maxSensitivity, 0);
  _tagCamPTZSetting ptz{};
  // Starts at 9 so that the 0 below can only come from the export, which resets the struct
  // although it returns false.
  ptz.protocolIndex = 9;
  EXPECT_FALSE(Dorn_Cam_GetPTZ(h, &ptz));
  EXPECT_EQ(ptz.protocolIndex, 0);
  ASSERT_NE(ptz.names[9], nullptr);
  EXPECT_STREQ(ptz.names[9], "");
  EXPECT_FALSE(Dorn_Cam_SetPTZ_Up(h));
  EXPECT_FALSE(Dorn_Cam_SetMotion(h, _tagCamMotionSetting{}));
  EXPECT_FALSE(Dorn_Cam_IsSupportPTZ(h));
  EXPECT_TRUE(cam.CgiCalls().empty());  // nothing is asked of a camera that is not streaming
}

TEST_F(SettingsExports, PtzOfAFamilyBCamera) {
  fakes::ServeFamilyB(cam);
  cam.SetCgi("GetPTZ.cgi", DornTagBody({{"PTZModel", "10"},
                                        {"PTZSpeed", "3"},
                                        {"PTZID", "2"},
                                        {"PTZBaudrate", "9600"},
                                        {"PName00", "gate"},
                                        {"PName01", "yard"}}));
  cam.SetCgi("SetPTZ.cgi", "");
  IPCAM_HANDLE h = Streaming(32);
  EXPECT_TRUE(Dorn_Cam_IsSupportPTZ(h));  // protocol 32, learnt at connection
  _tagCamPTZSetting ptz{};
  ASSERT_TRUE(Dorn_Cam_GetPTZ(h, &ptz));
  // PTZ indexes count from one, unlike the video indexes: 32 is bit 5, the fifth entry of the
  // list.
  EXPECT_EQ(ptz.protocolIndex, 5);  // of bits 0, 2, 3, 4, 5, 6: 32 is the fifth
  EXPECT_EQ(ptz.deviceId, 2);
  EXPECT_EQ(ptz.baudRate, 9600);
  EXPECT_STREQ(ptz.names[0], "gate");
  // The reply names points 00 and 01 only; the next entry reads as a single FF byte, not as an
  // empty string.
  EXPECT_STREQ(ptz.names[2], "\xFF");
  // Drops the requests made by connecting and by Dorn_Cam_GetPTZ, so the lists and the count below
  // cover only the actions that follow.
  cam.ClearRequests();
  EXPECT_TRUE(Dorn_Cam_SetPTZ_Type(h, 4));  // protocol 16
  // The digits before the colon pick the preset, while the whole text becomes the point name. Its
  // colon, ampersand and blank are percent-encoded, as a bare ampersand would end the PointName
  // field early.
  EXPECT_TRUE(Dorn_Cam_SetPTZ_Preset(h, const_cast<char*>("3:a&b c"), 7));
  EXPECT_FALSE(Dorn_Cam_SetPTZ_Move(h, 640, 480, 160, 120));  // model 41 has no area zoom
  EXPECT_TRUE(Dorn_Cam_SetPTZ_FocusIn(h));
  EXPECT_TRUE(Dorn_Cam_SetPTZ_RightStart(h));
  // Protocol index 2 is bit 2 and goes out as PTZModel=7, just as index 4 above goes out as
  // PTZModel=9.
  EXPECT_TRUE(Dorn_Cam_SetPTZ_Param(h, _tagCamPTZSetting{2, 1, 4800, 5, {}}));
  // Five queries for six calls: the refused area zoom sends nothing to SetPTZ.cgi.
  EXPECT_EQ(cam.QueriesOf("SetPTZ.cgi"),
            (std::vector<std::string>{"CH=0&PTZModel=9", "CH=0&Dir=Preset3&PointName=3%3Aa%26b%20c",
                                      "CH=0&Dir=FocusNear", "CH=0&Dir=Right",
                                      "CH=0&PTZBaudrate=4800&PTZID=1&PTZSpeed=5&PTZModel=7"}));
  EXPECT_EQ(cam.QueriesOf("GetPTZ.cgi").size(), 5u);  // each action reads the parameters first
  // A refused action is a failure.
  cam.SetReply("SetPTZ.cgi", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  // GetPTZ.cgi still answers here, so the false comes from the refused set and not from the read
  // before it.
  EXPECT_FALSE(Dorn_Cam_SetPTZ_Up(h));
  EXPECT_FALSE(Dorn_Cam_SetPTZ_Param(h, _tagCamPTZSetting{}));
}

TEST_F(SettingsExports, VideoAndMotionOfAFamilyBCamera) {
  fakes::ServeFamilyB(cam);
  cam.SetCgi(
      "GetMultimedia.cgi",
      "<br>" +
          DornTagBody(
              {{"Mode", "mpeg4"}, {"Format", "NTSC"}, {"Resolution", "vga"}, {"VBR", "10"}, {"Fps", "15"}}));
  cam.SetCgi("SetMultimedia.cgi", "");
  cam.SetCgi(
      "GetMotionDetect.cgi",
      DornTagBody(
          {{"md1_ena", "1"}, {"md1_lrr", "9"}, {"level_sen1", "6"}, {"md2_ena", "1"}, {"level_sen2", "4"}}));
  cam.SetCgi("SetMotionDetect.cgi", "");
  IPCAM_HANDLE h = Streaming(33);
  _tagCamVideoSetting video{};
  ASSERT_TRUE(Dorn_Cam_GetVideo(h, &video));
  EXPECT_EQ(video.resolutionIndex, 3);  // 0x40842 under NTSC: bits 1, 6, 11, 18; vga is bit 18
  // VBR=10 reads as index 2; in the other direction, index 4 is sent below as VBR=5 and
  // Jpeg_Quality=5.
  EXPECT_EQ(video.qualityIndex, 2);
  EXPECT_EQ(video.frameRate, 15);
  EXPECT_EQ(video.codec, 1);
  // The frame rate of 40 is brought down to 30 in the query.
  EXPECT_TRUE(Dorn_Cam_SetVideo(h, _tagCamVideoSetting{1, 4, 40, 1, 1}));
  // Waits up to five seconds for the request to reach the fake before its query is compared.
  ASSERT_TRUE(cam.WaitForRequest("SetMultimedia.cgi", 1, 5000));
  EXPECT_EQ(cam.QueriesOf("SetMultimedia.cgi"),
            std::vector<std::string>{"CH=0&Jpeg_Quality=5&Bitrate=3000&VBR=5&Mode=mpeg4&Fps=30&Format=NTSC"});

  _tagCamMotionInfo motion{};
  ASSERT_TRUE(Dorn_Cam_GetMotion(h, &motion));
  EXPECT_EQ(motion.setting.enabled[0], 1);
  EXPECT_EQ(motion.setting.rect[0][2], 9);
  EXPECT_EQ(motion.setting.sensitivity[0], 6);
  // The reply does switch on md2 with sensitivity 4, so these zeros show that areas beyond the
  // model's count are dropped.
  EXPECT_EQ(motion.setting.enabled[1], 0);  // model 41 has one area: the others are zero
  EXPECT_EQ(motion.setting.sensitivity[1], 0);
  EXPECT_EQ(motion.minSensitivity, 1);
  EXPECT_EQ(motion.maxSensitivity, 10);
  _tagCamMotionSetting set{};
  set.enabled[0] = 1;
  // rect[0][2] travels as md1_lrr in both directions: 9 was read from it above, and 20 is sent to
  // it here.
  set.rect[0][2] = 20;
  set.sensitivity[0] = 8;
  EXPECT_TRUE(Dorn_Cam_SetMotion(h, set));
  EXPECT_EQ(cam.QueriesOf("SetMotionDetect.cgi"),
            std::vector<std::string>{
                "CH=0&level_sen1=8&md3_ena=0&md2_ena=0&md1_lrc=0&md1_lrr=20&md1_ulc=0&md1_ulr=0&"
                "md1_ena=1&md_enable=1"});
}

}  // namespace
