// The RTSP client through the exports against GStreamer's RTSP server: Motion JPEG with G.711
// mu-law audio and MPEG-4 Visual, over UDP and over TCP; every key picture decodes at the source's
// size, and the stream information tells that size.
#include <gtest/gtest.h>
#include <libavcodec/codec_id.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>

#include "cam_record.h"
#include "common/video_size_decoder.h"
#include "fake_dorn_camera.h"
#include "ipcam_sdk.h"
#include "library_state.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "rtsp_peer.h"
#include "scripted_stream.h"

namespace {

using ipcam_test::FrameLog;
using ipcam_test::SeenFrame;

// Gives each test a running RTSP server and a host folder with its own settings file, both in
// place before the test body calls Dorn_Cam_Init.
class RtspPeerStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("ipcam_peer_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    platform::SetHostFolder(dir.string() + "/");
    // The unnamed stream closes at the end of the statement, so the file is complete before
    // anything later can open it.
    std::ofstream(dir / "IPCamconfig.txt") << "Ping_Enable=n<E>\nGet_Timeout=3000<E>\nSet_Timeout=3000<E>\n";
    // Removes any scripted protocol table, so that the library's own RTSP client is what gets
    // tested.
    SetCamProtocolOps(nullptr);
    std::string error;
    // A fatal failure here skips the test body, but TearDown still runs.
    ASSERT_TRUE(peer.Start(&error)) << error;
  }
  // A failed ASSERT leaves the test body before its own Dorn_Cam_Deinit, so the init count is
  // brought down to zero here. The folder goes last, after the joiner has been drained.
  void TearDown() override {
    while (Lib().initCount > 0) Dorn_Cam_Deinit();
    platform::DrainJoiner();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  netdev_test::RtspPeer peer;
};

TEST_F(RtspPeerStreams, PicturesDecodeAtTheSourceSize) {
  struct Case {
    const char* path;
    bool udp;
    int codecId;
    int codecWord;
    bool audio;
  } cases[] = {
      {"mjpeg", true, AV_CODEC_ID_MJPEG, 0, true},
      {"mjpeg", false, AV_CODEC_ID_MJPEG, 0, true},
      {"mpeg4config", true, AV_CODEC_ID_MPEG4, 4, false},
      {"mpeg4config", false, AV_CODEC_ID_MPEG4, 4, false},
  };
  int id = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.udp ? " over UDP" : " over TCP"));
    ASSERT_EQ(Dorn_Cam_Init(), 1);
    // The log is shared by the whole process; frames left from the previous round would otherwise
    // count for this one.
    FrameLog::Get().Clear();
    fakes::FakeDornCamera cam;
    cam.SetCgi("GetCameraType.cgi", "CameraType=553<br>");  // model 41, RTSP only
    cam.SetCgi("GetVer.cgi", "Version=V3.00<br>");
    // The fake camera only answers the CGI queries. This reply points the library to the peer's
    // port and stream path for the media.
    cam.SetCgi("GetNetwork.cgi", "Rtsp_Port=" + std::to_string(peer.Port()) + "<br>Path_Live1=" + c.path + "<br>");
    cam.SetCgi("GetTime.cgi", "Localtime=0<br>");
    IPCAM_HANDLE h = nullptr;
    char address[] = "127.0.0.1", user[] = "admin", password[] = "pw";
    ASSERT_EQ(Dorn_Cam_Create(&h, address, cam.Port(), user, password, id++, nullptr, nullptr), 0);
    ASSERT_EQ(Dorn_Cam_SetRtspParams(h, c.udp ? 1 : 0, nullptr, 0), 0);
    int context = 0;
    ASSERT_EQ(Dorn_Cam_Connect(h, FrameLog::Callback, &context, 0), 0);
    ASSERT_EQ(Dorn_Cam_Connect(h, FrameLog::Callback, &context, 1), 0);
    ASSERT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
    ASSERT_EQ(Dorn_Cam_StartReceive(h, 1), 0);
    std::vector<SeenFrame> keys, audio;
    // Key pictures come once a second in the MPEG-4 streams; allow a loaded machine plenty.
    for (int i = 0; i < 300 && (keys.size() < 3 || (c.audio && audio.size() < 3)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto frames = FrameLog::Get().Frames();
      // Frames() returns the whole log each time, so the lists are rebuilt, or earlier frames
      // would be counted again.
      keys.clear();
      audio.clear();
      for (const auto& f : frames) {
        if (f.kind == 2) keys.push_back(f);
        if (f.kind == 5) audio.push_back(f);
      }
    }
    ASSERT_GE(keys.size(), 3u) << "status " << Dorn_Cam_GetCamStatus(h) << ", frames " << FrameLog::Get().Frames().size();
    // The handle is the camera record itself, which lets the test read the detected type.
    EXPECT_EQ(static_cast<CCamRecord*>(h)->m_nCameraType.load(), 5);
    CVideoSizeDecoder decoder(c.codecId);
    ASSERT_TRUE(decoder.Open());
    for (const auto& k : keys) {
      int width = 0, height = 0;
      // Decodes the bytes as they stand after DOEM_Cam_GetMPEG4Frame, then compares the stream
      // information that came with the same frame.
      EXPECT_TRUE(decoder.Decode(k.plain, &width, &height));
      EXPECT_EQ(width, 320);
      EXPECT_EQ(height, 240);
      EXPECT_EQ(k.info.info.width, 320);
      EXPECT_EQ(k.info.info.height, 240);
      EXPECT_EQ(k.info.info.videoCodec, c.codecWord);
    }
    if (c.audio) {
      EXPECT_GE(audio.size(), 3u);
    }
    EXPECT_EQ(Dorn_Cam_Delete(&h), 0);
    // Balances this round's Dorn_Cam_Init, so the next round can expect 1 from it again.
    EXPECT_EQ(Dorn_Cam_Deinit(), 0);
  }
}

}  // namespace
