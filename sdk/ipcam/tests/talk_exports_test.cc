// Talk-back through the exports against the fake group camera while it streams: the talk
// connection on a dedicated port or through Chatting.cgi, and audio-in blocks as the camera gets
// them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dorn_cgi.h"
#include "fake_dorn_camera.h"
#include "ima_adpcm.h"
#include "ipcam_sdk.h"
#include "library_state.h"
#include "mulaw_decode.h"
#include "platform/sound_input.h"
#include "streaming_camera.h"
#include "talk_back_capture.h"


namespace {

using TalkExports = ipcam_test::StreamingCamera;

std::vector<char> Sound(size_t bytes) {
  std::vector<char> pcm(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const auto v = static_cast<int16_t>(8000 * std::sin(static_cast<double>(i) / 40.0));
    std::memcpy(&pcm[i], &v, 2);
  }
  return pcm;
}

// The blocks the converter makes of the same sound, as the camera must receive them.
std::string Blocks(const std::vector<char>& pcm) {
  CAcmConverter converter;
  EXPECT_EQ(converter.Open(PcmTalkFormat(), ImaTalkFormat(), 16384, 16384), 0);
  char out[16384];
  int n = 0;
  EXPECT_EQ(converter.Convert(static_cast<int>(pcm.size() / 2), pcm.data(), out, &n, 0), 0);
  return std::string(out, static_cast<size_t>(n));
}

// Waits until the camera's stream information has reached the library.
void WaitForStreamInfo(IPCAM_HANDLE h) {
  for (int i = 0; i < 1000; ++i) {
    if (_tagCamFrame* f = Dorn_Cam_AskSystemFrame(h)) {
      Dorn_Cam_DeleteFrame(f);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "no stream information";
}

TEST_F(TalkExports, DedicatedTalkPortGetsTheLoginThenTheBlocks) {
  fakes::DornTalkPort talk;
  fakes::ServeFamilyB(cam, 0x129, 0, "Audio_P2I_Port=" + std::to_string(talk.Port()) + "<br>", 0x10);
  IPCAM_HANDLE h = Streaming(50);
  WaitForStreamInfo(h);                                 // the records tell whether a talk channel is free
  EXPECT_EQ(Dorn_Cam_SendAudioIn(h, "xx", 2), -40002);  // before any audio-in set-up
  const WAVEFORMATEX format = PcmTalkFormat();
  ASSERT_EQ(Dorn_Cam_AudioIn_Init(h, &format), 0);
  ASSERT_TRUE(talk.WaitForReceived(56, 5000));
  EXPECT_EQ(talk.Received(), std::string("YWRtaW46cHc=") + std::string(44, '\0'));
  EXPECT_EQ(Dorn_Cam_AudioIn_Init(h, &format), -1);  // already taking audio in: no second login
  EXPECT_EQ(Dorn_Cam_SendAudioIn(h, "xx", 0), -40005);

  const std::vector<char> pcm = Sound(8164 * 2);
  ASSERT_EQ(Dorn_Cam_SendAudioIn(h, pcm.data(), 8164), 0);
  ASSERT_TRUE(talk.WaitForReceived(56 + 20 + 2048, 5000));
  std::string got = talk.Received().substr(56);
  EXPECT_EQ(got.substr(0, 4), "DTAD");
  uint32_t length = 0;
  std::memcpy(&length, got.data() + 13, 4);
  EXPECT_EQ(length, 2048u);
  const std::string expected = Blocks(pcm);
  EXPECT_EQ(got.substr(20), expected.substr(0, 2048));
  // Half a block is held; the rest completes it.
  EXPECT_EQ(Dorn_Cam_SendAudioIn(h, pcm.data() + 8164, 4096), -40005);
  ASSERT_EQ(Dorn_Cam_SendAudioIn(h, pcm.data() + 8164 + 4096, 4068), 0);
  ASSERT_TRUE(talk.WaitForReceived(56 + 2 * (20 + 2048), 5000));
  EXPECT_EQ(talk.Received().substr(56 + 2068 + 20), expected.substr(2048));
  // A block larger than the room beside the held input is refused whole.
  const std::vector<char> big = Sound(16384);
  EXPECT_EQ(Dorn_Cam_SendAudioIn(h, big.data(), 8164), 0);
  EXPECT_EQ(Dorn_Cam_SendAudioIn(h, big.data(), 16386), -40005);
  ASSERT_TRUE(talk.WaitForReceived(56 + 3 * 2068, 5000));
  EXPECT_EQ(Dorn_Cam_AudioIn_Deinit(h), 0);
  EXPECT_EQ(Dorn_Cam_SendAudioIn(h, pcm.data(), 8164), -40002);  // no longer taking audio in
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(talk.Received().size(), 56u + 3 * 2068u);  // nothing more arrived
}

TEST_F(TalkExports, HttpPortTalksThroughChatting) {
  fakes::ServeFamilyB(cam, 0x129, 0, "", 0x10);
  cam.SetCgi("GetNetwork.cgi", "Path_3GPP=live.3gp<br>");  // no ports: everything on the HTTP port
  fakes::DornStream chat;
  chat.recordInput = true;
  cam.SetStream("Chatting.cgi", chat);
  IPCAM_HANDLE h = Streaming(51);
  WaitForStreamInfo(h);
  EXPECT_EQ(Dorn_Cam_Set2WayAudio(h, true), 0);
  EXPECT_EQ(
      cam.CountRequests("GET /Chatting.cgi?Chatting=1 HTTP/1.1\r\nAuthorization:Basic YWRtaW46cHc=\r\n\r\n"),
      1u);
  const WAVEFORMATEX format = PcmTalkFormat();
  ASSERT_EQ(Dorn_Cam_AudioIn_Init(h, &format), 0);  // the talk connection again
  const std::vector<char> pcm = Sound(8164);
  ASSERT_EQ(Dorn_Cam_SendAudioIn(h, pcm.data(), 8164), 0);
  ASSERT_TRUE(cam.WaitForReceived("Chatting.cgi", 2068, 5000));
  EXPECT_EQ(cam.Received("Chatting.cgi").substr(0, 4), "DTAD");
  EXPECT_EQ(cam.CountRequests("GET /Chatting.cgi"), 2u);
  EXPECT_EQ(Dorn_Cam_Set2WayAudio(h, false), 0);
}

TEST_F(TalkExports, NoTalkChannelRefuses) {
  fakes::DornTalkPort talk;
  fakes::ServeFamilyB(cam, 0x129, 0, "Audio_P2I_Port=" + std::to_string(talk.Port()) + "<br>");
  IPCAM_HANDLE h = Streaming(52);
  WaitForStreamInfo(h);
  const WAVEFORMATEX format = PcmTalkFormat();
  EXPECT_EQ(Dorn_Cam_AudioIn_Init(h, &format), -40001);
  EXPECT_EQ(Dorn_Cam_Set2WayAudio(h, true), -40001);
  EXPECT_EQ(talk.Received(), "");
}

// The null sound device records a 440 Hz sine, the same on every channel.
int16_t Sine(uint64_t frame, int, int rate) {
  return static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440 * static_cast<double>(frame) / rate));
}

class SineInput {
 public:
  SineInput() { platform::SetSoundInputMaker([] { return platform::MakeNullSoundInput(Sine); }); }
  ~SineInput() { platform::SetSoundInputMaker({}); }
};

uint32_t BlockLength(const std::string& header) {
  uint32_t length = 0;
  std::memcpy(&length, header.data() + 13, 4);
  return length;
}

TEST_F(TalkExports, CaptureSendsWhatTheFirstCamerasCodecTakes) {
  SineInput sine;
  enum class Sent { Mulaw, Ima, Nothing };
  struct Case {
    int codec;
    Sent sent;
  } cases[] = {{8, Sent::Mulaw}, {1, Sent::Mulaw}, {5, Sent::Ima}, {2, Sent::Ima}, {3, Sent::Nothing}};
  int id = 60;
  for (const Case& c : cases) {
    SCOPED_TRACE("audio codec " + std::to_string(c.codec));
    fakes::DornTalkPort talk;
    fakes::ServeFamilyB(cam, 0x129, 0, "Audio_P2I_Port=" + std::to_string(talk.Port()) + "<br>", 0x10);
    const int cameraId = id++;
    IPCAM_HANDLE h = Streaming(cameraId);
    WaitForStreamInfo(h);
    {
      std::lock_guard<std::recursive_mutex> g(Lib().lock);
      Lib().talkBack.push_back(static_cast<CCamRecord*>(h));
    }
    _tagCamStreamBlock block{};
    block.info.audioCodec = c.codec;
    CTalkBackCapture capture;
    ASSERT_EQ(capture.Start(cameraId, static_cast<CCamRecord*>(h), block), 0);
    ASSERT_TRUE(talk.WaitForReceived(56, 5000));
    switch (c.sent) {
      case Sent::Mulaw: {
        // One recorded buffer: 4082 samples of 8 kHz mono, one byte each.
        ASSERT_TRUE(talk.WaitForReceived(56 + 20 + 4082, 10000));
        const std::string got = talk.Received().substr(56);
        EXPECT_EQ(got.substr(0, 4), "DTAD");
        ASSERT_EQ(BlockLength(got), 4082u);
        const std::vector<int16_t> decoded = ipcam_test::DecodeMulaw(reinterpret_cast<const uint8_t*>(got.data()) + 20, 4082);
        ASSERT_EQ(decoded.size(), 4082u);
        for (size_t i = 0; i < decoded.size(); ++i) {
          const int16_t v = Sine(i, 0, 8000);
          ASSERT_TRUE(ipcam_test::MulawClose(decoded[i], v)) << i;
        }
        break;
      }
      case Sent::Ima: {
        // One recorded buffer: 2041 frames of 16 kHz stereo, one 2048-byte block.
        ASSERT_TRUE(talk.WaitForReceived(56 + 20 + 2048, 10000));
        const std::string got = talk.Received().substr(56);
        EXPECT_EQ(got.substr(0, 4), "DTAD");
        ASSERT_EQ(BlockLength(got), 2048u);
        std::vector<char> pcm(8164);
        for (size_t i = 0; i < 2041 * 2; ++i) {
          const int16_t v = Sine(i / 2, static_cast<int>(i % 2), 16000);
          std::memcpy(&pcm[2 * i], &v, 2);
        }
        EXPECT_EQ(got.substr(20, 2048), Blocks(pcm));
        break;
      }
      case Sent::Nothing:
        // The channel is open, but nothing is recorded: wait as long as one mu-law buffer takes.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_EQ(talk.Received().size(), 56u);
        break;
    }
    capture.Stop();
    EXPECT_FALSE(capture.Running());
    {
      std::lock_guard<std::recursive_mutex> g(Lib().lock);
      Lib().talkBack.clear();
    }
    EXPECT_EQ(Dorn_Cam_Delete(&h), 0);
  }
}

TEST_F(TalkExports, TalkBackListAndItsCaptureObject) {
  SineInput sine;
  fakes::DornTalkPort talk;
  fakes::ServeFamilyB(cam, 0x129, 0, "Audio_P2I_Port=" + std::to_string(talk.Port()) + "<br>", 0x10);
  EXPECT_EQ(Dorn_Cam_Set2WayAudio(nullptr, true), -1);
  IPCAM_HANDLE h = Streaming(53);
  WaitForStreamInfo(h);
  ASSERT_EQ(Dorn_Cam_Set2WayAudio(h, true), 0);
  ASSERT_EQ(Dorn_Cam_Set2WayAudio(h, true), 0);
  {
    std::lock_guard<std::recursive_mutex> g(Lib().lock);
    EXPECT_EQ(Lib().talkBack.size(), 1u);  // once, however often it is turned on
  }
  EXPECT_NE(Lib().capture, nullptr);
  ASSERT_TRUE(talk.WaitForReceived(2 * 56, 5000));  // each turn opens the talk channel anew
  EXPECT_EQ(Dorn_Cam_Set2WayAudio(h, false), 0);
  {
    std::lock_guard<std::recursive_mutex> g(Lib().lock);
    EXPECT_TRUE(Lib().talkBack.empty());
  }
  EXPECT_EQ(Lib().capture, nullptr);
  // Turned on again and left on: the library's end stops the capture and empties the list.
  ASSERT_EQ(Dorn_Cam_Set2WayAudio(h, true), 0);
  EXPECT_EQ(Dorn_Cam_Deinit(), 0);
  EXPECT_EQ(Lib().capture, nullptr);
  std::lock_guard<std::recursive_mutex> g(Lib().lock);
  EXPECT_TRUE(Lib().talkBack.empty());
}

}  // namespace
