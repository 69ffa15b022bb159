// The video window of a live connection to the fake recorder: H.264 frames made with ffmpeg shown
// as libavcodec decodes them, the connection message of a full recorder, snapshots as JPEG and BMP
// files, and the OSD hook ending its own connection or session.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sdk_fixture.h"

#include "bitmap_font.h"
#include "connect_agent.h"
#include "media_frames.h"
#include "yuv_to_rgb.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace videorecv_test;
using netdev_test::KlepLogin;
using netdev_test::KlepPacket;
using netdev_test::TcpConnection;
using netdev_test::VideoFrameSlices;
using videorecv::test::DecodeReference;
using videorecv::test::MakeFrames;
using videorecv::test::MediaFrame;

namespace {

using Picture = platform::MsgTargetBlock::Picture;

std::vector<uint8_t> Rgb32(const videorecv::test::YuvPicture& p) {
  std::vector<uint8_t> out(static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
  const uint8_t* y = p.planes.data();
  const uint8_t* u = y + static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
  const uint8_t* v = u + static_cast<size_t>(p.width / 2) * static_cast<size_t>(p.height / 2);
  videorecv::ConvertI420(y, u, v, p.width, p.height, videorecv::PixelFormat::kRgb32, out.data(),
                         static_cast<size_t>(p.width) * 4);
  return out;
}

class Display : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    dir = (std::filesystem::path(::testing::TempDir()) / ("vr_disp_" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    SdkTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  // Streams the frames once, then (while `loop`) again and again until the connection drops.
  void Stream(const std::vector<MediaFrame>& frames, bool loop) {
    recorder.onVideo = [this, frames, loop](TcpConnection& c, const KlepLogin&) {
      go.Wait(20000);
      uint32_t n = 1;
      do {
        for (const MediaFrame& f : frames) {
          const std::string data(f.data.begin(), f.data.end());
          for (const std::string& p : VideoFrameSlices(n++, data, f.key ? 0 : 1))
            if (!c.Send(p)) return;
        }
        if (loop) platform::SleepMs(20);
      } while (loop && !c.PeerClosed());
      c.WaitForDrop();
    };
  }
  PK_HVIDEO Open(int32_t codec = 2) {
    PK_LoginInfo info = LoginFor(recorder.Port());
    login = PK_Login(&info);
    EXPECT_NE(login, nullptr);
    PK_HVIDEO v = PK_ConnectVideo(login, 1, window.Handle(), codec);
    EXPECT_NE(v, nullptr);
    return v;
  }
  Picture Shown() { return platform::WindowPicture(window.Handle()); }
  PK_HLOGIN login = nullptr;
  MessageLog window;
  platform::Event go{true, false};
  std::string dir;
};

// Every frame streamed is decoded and shown; the last picture is libavcodec's, converted by the
// display's own conversion, with no text over it while the info flag is off.
TEST_F(Display, StreamedH264FramesAreShownAsDecoded) {
  const auto frames = MakeFrames("h264", 352, 288, 15);
  const auto reference = DecodeReference(frames, AV_CODEC_ID_H264);
  ASSERT_EQ(reference.size(), frames.size());
  Stream(frames, false);
  PK_HVIDEO video = Open();
  auto* agent = static_cast<videorecv::CConnectAgent*>(video);
  go.Set();
  // Every buffer back but the one the receive thread waits to fill.
  ASSERT_TRUE(WaitUntil([&] { return agent->FreeVideoBuffers() == 29 && Shown().width == 352; }, 30000));
  ASSERT_TRUE(WaitUntil([&] { return Shown().bytes == Rgb32(reference.back()); }, 10000));
  // Recordings declare the picture's size now.
  EXPECT_EQ(agent->PictureSize(), (std::pair<uint32_t, uint32_t>{352, 288}));
  EXPECT_EQ(PK_DisconnectVideo(video), 1);
}

// A recorder whose connections are all taken: its message is drawn over the black picture.
TEST_F(Display, FullRecorderIsShownOverTheBlackPicture) {
  recorder.onVideo = [](TcpConnection& c, const KlepLogin&) {
    c.Send(KlepPacket(0xE001000A, 0, 0, 1, netdev_test::kKlepVideoPacketSize));
    c.WaitForDrop();
  };
  PK_HVIDEO video = Open();
  auto* agent = static_cast<videorecv::CConnectAgent*>(video);
  ASSERT_TRUE(WaitUntil([&] { return agent->VideoStateCode() == 2; }));
  ASSERT_TRUE(WaitUntil([&] {
    const Picture p = Shown();
    if (p.width != 1280 || p.height != 1024) return false;
    // "V" of the message starts at (1280 / 2 - 40, 1024 / 2 - 10): its first column is set.
    const uint8_t* px = &p.bytes[static_cast<size_t>(1024 / 2 - 10) * p.pitch + static_cast<size_t>(1280 / 2 - 40) * 4];
    return px[0] == 0xFF && px[1] == 0xFF && px[2] == 0xFF;
  }));
  EXPECT_EQ(Shown().bytes[0], 0);  // black elsewhere
}

// Snapshots of a 704 x 576 picture: ".jpg" gives a JPEG that libavcodec decodes to that size; ".JPG"
// and ".bmp" give BMP files of 54 + 1,622,016 bytes, written over a longer existing file.
TEST_F(Display, SnapshotsAsJpegAndBmp) {
  Stream(MakeFrames("h264", 704, 576, 10), true);
  PK_HVIDEO video = Open();
  go.Set();
  ASSERT_TRUE(WaitUntil([&] { return Shown().width == 704; }, 30000));
  const std::string jpg = dir + "/shot.jpg", upper = dir + "/shot.JPG", bmp = dir + "/shot.bmp";
  {
    std::ofstream longer(bmp, std::ios::binary);
    longer << std::string(2000000, 'x');
  }
  EXPECT_EQ(PK_Snapshot(video, jpg.c_str()), 1);
  EXPECT_EQ(PK_Snapshot(video, upper.c_str()), 1);
  EXPECT_EQ(PK_Snapshot(video, bmp.c_str()), 1);
  for (const std::string& path : {upper, bmp}) {
    const auto bytes = videorecv::test::ReadFile(path);
    ASSERT_EQ(bytes.size(), 54u + 1622016u) << path;
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
  }
  const auto jpeg = videorecv::test::ReadFile(jpg);
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  const AVCodec* mjpeg = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* ctx = avcodec_alloc_context3(mjpeg);
  ASSERT_EQ(avcodec_open2(ctx, mjpeg, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  av_new_packet(packet, static_cast<int>(jpeg.size()));
  std::memcpy(packet->data, jpeg.data(), jpeg.size());
  EXPECT_EQ(avcodec_send_packet(ctx, packet), 0);
  EXPECT_EQ(avcodec_receive_frame(ctx, frame), 0);
  EXPECT_EQ(frame->width, 704);
  EXPECT_EQ(frame->height, 576);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  // Refused at once: an over-long path, and a path of a folder that does not exist (BMP).
  EXPECT_EQ(PK_Snapshot(video, (dir + "/" + std::string(460, 'a') + ".bmp").c_str()), 0);
  EXPECT_EQ(PK_Snapshot(video, (dir + "/missing/shot.bmp").c_str()), 0);
  EXPECT_EQ(PK_Snapshot(nullptr, bmp.c_str()), 0);
  EXPECT_EQ(PK_DisconnectVideo(video), 1);
  EXPECT_EQ(PK_Snapshot(video, bmp.c_str()), 0);
}

// Whether every pixel of text's glyphs is white on the picture, text drawn at (x, y).
bool ShowsText(const Picture& p, const std::string& text, int x, int y) {
  bool all = !p.bytes.empty();
  videorecv::DrawText(text, x, y, [&](int px, int py) {
    if (px < 0 || py < 0 || px >= p.width || py >= p.height) return;
    const uint8_t* c = &p.bytes[static_cast<size_t>(py) * p.pitch + static_cast<size_t>(px) * 4];
    if (c[0] != 0xFF || c[1] != 0xFF || c[2] != 0xFF) all = false;
  });
  return all;
}

// The sound status line follows PK_SetMute: shown while sound is on, empty once it is off again.
TEST_F(Display, SoundStatusLineFollowsTheSoundSwitch) {
  Stream(MakeFrames("h264", 176, 144, 10), true);
  recorder.onAudio = [](TcpConnection& c, const KlepLogin&) { c.WaitForDrop(); };
  PK_HVIDEO video = Open();
  go.Set();
  ASSERT_TRUE(WaitUntil([&] { return Shown().width == 176; }, 30000));
  ASSERT_EQ(PK_SetMute(video, 1), 1);
  EXPECT_TRUE(WaitUntil([&] { return ShowsText(Shown(), "Sound On ", 176 - 110, 22); }, 30000));
  ASSERT_EQ(PK_SetMute(video, 0), 1);
  EXPECT_TRUE(WaitUntil([&] { return !ShowsText(Shown(), "Sound On ", 176 - 110, 22); }, 30000));
  EXPECT_EQ(PK_DisconnectVideo(video), 1);
}

// Inside the OSD hook (on the play thread): a snapshot is refused at once (the thread would wait for
// itself), and a disconnect of the connection or a logout of its session returns; no thread is left.
TEST_F(Display, OsdHookSnapshotsDisconnectsAndLogsOut) {
  Stream(MakeFrames("h264", 176, 144, 10), true);
  enum class Act { Disconnect, Logout };
  for (Act act : {Act::Disconnect, Act::Logout}) {
    SCOPED_TRACE(static_cast<int>(act));
    struct Hook {
      Act act;
      PK_HLOGIN login;
      PK_HVIDEO video;
      std::string path;
      std::atomic<int> calls{0};
      std::atomic<int> snapshot{-1}, result{-1};
      platform::Event done{true, false};
    } hook{act, nullptr, nullptr, dir + "/osd.bmp"};
    PK_HVIDEO video = Open();
    hook.login = login;
    hook.video = video;
    auto onOsd = +[](HWND, void* dc, int32_t w, int32_t h, void* user) {
      auto* k = static_cast<Hook*>(user);
      if (k->calls++ != 0) return;
      EXPECT_NE(dc, nullptr);
      EXPECT_EQ(w, 176);
      EXPECT_EQ(h, 144);
      k->snapshot = PK_Snapshot(k->video, k->path.c_str());
      k->result = k->act == Act::Disconnect ? PK_DisconnectVideo(k->video) : PK_LoginOut(k->login);
      k->done.Set();
    };
    ASSERT_EQ(PK_SetOSDHook(video, onOsd, &hook), 1);
    go.Set();
    ASSERT_TRUE(hook.done.Wait(30000));
    platform::DrainJoiner();
    EXPECT_EQ(hook.snapshot.load(), 0);
    EXPECT_EQ(hook.result.load(), 1);
    EXPECT_EQ(hook.calls.load(), 1);
    EXPECT_EQ(PK_DisconnectVideo(video), 0);
    EXPECT_EQ(PK_LoginOut(login), act == Act::Disconnect ? 1 : 0);
    go.Reset();
  }
}

}  // namespace
