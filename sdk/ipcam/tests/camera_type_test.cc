// The CameraType value: model code, digital I/O counts and stream counts; and the status rules.
#include <gtest/gtest.h>

#include "cam_manager.h"
#include "talk_channel.h"

namespace {

// The value packs three parts: the model in the low 16 bits, the video count code in bits 16 to 19
// and the audio count code in bits 20 to 23. 2162729 is 0x210029, so model 0x29 = 41, video code 1
// and audio code 2. Codes 0 to 4 mean 1, 2, 4, 8 and 16 streams, which gives 2 video and 4 audio
// here.
TEST(CameraType, Facts) {
  struct Case {
    uint32_t value;
    int model, inputs, outputs, video, audio;  // -1: counts unchanged
    bool notServed, recorder;
  } cases[] = {
      {2162729, 41, 2, 4, 2, 4, false, false},  // model 41, video code 1, audio code 2
      {10, 10, 2, 2, 1, 1, false, false},
      {39, 39, 2, 2, 1, 1, false, false},
      {57, 57, 4, 1, 1, 1, false, false},
      {58, 58, 4, 4, 1, 1, false, false},
      {64, 64, 0, 0, 1, 1, false, false},
      {86, 86, 1, 1, 1, 1, false, false},
      {161, 161, 2, 2, 1, 1, false, false},
      {92, 92, -1, -1, 1, 1, true, false},
      {93 | (4u << 16), 93, 0, 0, 16, 1, false, true},
      {95, 95, 0, 0, 1, 1, false, true},
      {9, 9, -1, -1, 1, 1, false, false},
      {200, 200, -1, -1, 1, 1, false, false},
      {0x00210032, 50, 2, 4, 2, 4, false, false},
      // Count codes past the five-entry table count as one stream.
      {41 | (5u << 16) | (15u << 20), 41, 2, 4, 1, 1, false, false},
      {41 | (3u << 16) | (4u << 20), 41, 2, 4, 8, 16, false, false},
  };
  for (const Case& c : cases) {
    const CameraTypeFacts f = DescribeCameraType(c.value);
    EXPECT_EQ(f.modelCode, c.model) << c.value;
    // An absent count shows up as -1, so rows 9, 92 and 200 stay distinct from model 64, whose
    // counts are a real 0.
    EXPECT_EQ(f.inputs.value_or(-1), c.inputs) << c.value;
    EXPECT_EQ(f.outputs.value_or(-1), c.outputs) << c.value;
    EXPECT_EQ(f.videoStreams, c.video) << c.value;
    EXPECT_EQ(f.audioStreams, c.audio) << c.value;
    EXPECT_EQ(f.notServed, c.notServed) << c.value;
    EXPECT_EQ(f.recorder, c.recorder) << c.value;
  }
}

// A missing key gives no value at all, while a key with nothing behind it gives 0. A number too
// large for 32 bits stops at the maximum instead of wrapping.
TEST(CameraType, ReplyValue) {
  EXPECT_EQ(ParseCameraTypeReply("HTTP/1.1 200 OK\r\n\r\nCameraType=2162729<br>"), 2162729u);
  EXPECT_EQ(ParseCameraTypeReply("CameraType=92"), 92u);
  EXPECT_EQ(ParseCameraTypeReply("CameraType="), 0u);
  EXPECT_EQ(ParseCameraTypeReply("CameraType=99999999999999"), 0xFFFFFFFFu);
  EXPECT_EQ(ParseCameraTypeReply("Camera=5"), std::nullopt);
  EXPECT_EQ(ParseCameraTypeReply(""), std::nullopt);
}

// With the link up only the pause flag counts: 5 when paused, otherwise 0, even for state -13.
// With the link down the pause flag is ignored and certain states pass through unchanged, such as
// 5, -100 and -4; the others tried here, 0, -6 and -9, become -12.
TEST(CameraStatus, ByLinkAndState) {
  struct Case {
    bool linkDown, paused;
    int state, status;
  } cases[] = {
      {false, false, 0, 0},     {false, true, 0, 5},      {false, false, -13, 0},   {true, false, 5, 5},
      {true, false, -100, -100}, {true, false, -18, -18}, {true, false, -15, -15},  {true, false, -14, -14},
      {true, false, -13, -13},  {true, false, -4, -4},    {true, false, -6, -12},   {true, false, -12, -12},
      {true, false, 0, -12},    {true, true, -9, -12},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CameraStatusOf(c.linkDown, c.paused, c.state), c.status) << c.linkDown << c.paused << c.state;
  EXPECT_EQ(GetCameraStatus(nullptr), -1);
}

TEST(CameraRecord, StartsIdle) {
  CCamRecord* c = nullptr;
  ASSERT_EQ(CreateCamera(&c, "127.0.0.1", 80, "u", "p", 250), 0);
  EXPECT_EQ(GetCameraStatus(c), -12);
  EXPECT_EQ(c->m_nRtspPort, 554);
  EXPECT_EQ(c->m_StreamInfo.videoCodec, 4);
  EXPECT_EQ(c->m_StreamInfo.bytesPerBlock, 20500);
  EXPECT_TRUE(c->m_bAutoReconnect);
  EXPECT_TRUE(c->m_bFirstFrame);
  // Starts as a junk non-null pointer, never dereferenced, so the null check below proves that a
  // failed create clears the caller's pointer.
  CCamRecord* again = reinterpret_cast<CCamRecord*>(1);
  EXPECT_EQ(CreateCamera(&again, "x", 80, "", "", 250), -1);  // id already live
  EXPECT_EQ(again, nullptr);
  // Id 1 is free here, so the -2 comes from the port, which must not be negative or above 65535.
  EXPECT_EQ(CreateCamera(&again, "x", 65536, "", "", 1), -2);
  EXPECT_EQ(CreateCamera(&again, "x", -1, "", "", 1), -2);
  EXPECT_EQ(CreateCamera(nullptr, "x", 80, "", "", 1), -1);
  EXPECT_EQ(StartCameraThread(c, nullptr, nullptr, 2), -3);
  EXPECT_EQ(PauseCameraPath(c, 2), -3);
  EXPECT_EQ(ResumeCameraPath(nullptr, 0), -1);
  // Deleting also nulls the caller's pointer, so the second call meets null and answers -1 instead
  // of freeing twice.
  ASSERT_EQ(DeleteCamera(&c), 0);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(DeleteCamera(&c), -1);
  EXPECT_EQ(ShutdownManager(), 0);
}

TEST(CameraRecord, RtspOptionsAndStreamOptions) {
  CCamRecord* c = nullptr;
  ASSERT_EQ(CreateCamera(&c, "127.0.0.1", 80, "", "", 1), 0);
  SetRtspOptions(c, true, "live.sdp", 7000);
  EXPECT_STREQ(c->m_szStreamPath[0], "/live.sdp");
  EXPECT_EQ(c->m_nClientRtpPort, 7000);
  EXPECT_TRUE(c->m_bRtpOverUdp);
  // 70000 does not fit a port and is stored as 0; the call still takes the new path.
  SetRtspOptions(c, false, "/x", 70000);
  EXPECT_STREQ(c->m_szStreamPath[0], "/x");
  EXPECT_EQ(c->m_nClientRtpPort, 0);
  SetRtspOptions(c, false, nullptr, 0);
  EXPECT_STREQ(c->m_szStreamPath[0], "");
  const uint8_t zeros[10] = {};
  // 0x306 has bits 1, 2, 8 and 9 set. Bits 1 and 2 write an option each, while bits 8 and 9 share
  // the single EventSendFrame option.
  AppendStreamOptions(c, zeros, 0x306);
  EXPECT_STREQ(c->m_szStreamOptions, "&EnableVideo=0&EnablePFrame=0&EventSendFrame=0");
  EXPECT_EQ(c->m_nStreamOptionFlags, 0x306);
  uint8_t values[10] = {};
  values[8] = values[9] = 1;
  c->m_szStreamOptions[0] = 0;
  // Only bit 9 is set, yet both values[8] and values[9] go into the number: two ones make 3. The
  // text was emptied first because the call appends to what is there.
  AppendStreamOptions(c, values, 0x200);
  EXPECT_STREQ(c->m_szStreamOptions, "&EventSendFrame=3");
  // Repeated appends stop at the room of the text instead of running past it.
  for (int i = 0; i < 100; ++i) AppendStreamOptions(c, zeros, 0x306);
  // Each append offers 46 characters, 4600 over the loop. A length strictly below the array size
  // means the terminator still lies inside it.
  EXPECT_LT(std::strlen(c->m_szStreamOptions), sizeof c->m_szStreamOptions);
  EXPECT_EQ(ExecuteCameraCommand(c, nullptr, 0), -1);  // no command set
  // No talk-back operations: a switch-on opens nothing and says so, a switch-off has nothing to do.
  EXPECT_EQ(OpenTalk(c, true), kTalkUnavailable);
  EXPECT_EQ(OpenTalk(c, false), 0);
  EXPECT_EQ(SendTalk(c, "x", 1), 0);
  // Id 1 would otherwise stay live, and a later CreateCamera with it in the same process would get
  // -1.
  DeleteAllCameras();
}

}  // namespace
