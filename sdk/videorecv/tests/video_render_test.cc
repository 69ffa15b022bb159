// The decode-and-render path without a recorder: ffmpeg-made MPEG-4 and H.264 frames through XviD
// and PKdec264 into a window, whose picture matches libavcodec's decoding converted by the display's
// own fixed-point conversion; texts, the OSD hook, the second window, sizes, formats and pacing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "bitmap_font.h"
#include "media_frames.h"
#include "platform/msg_target.h"
#include "sdk_env.h"
#include "video_render.h"
#include "yuv_to_rgb.h"

namespace videorecv {
namespace {

using test::DecodeReference;
using test::MakeFrames;
using test::MediaFrame;
using test::YuvPicture;

class Host : public RenderHost {
 public:
  bool RemoteDevice() override { return remote; }
  OsdCall OsdHook() override { return osd; }
  bool Chinese() override { return chinese; }
  void PictureSizeChanged(uint32_t w, uint32_t h) override { sizes.push_back({w, h}); }
  const std::atomic<bool>& StopFlag() override { return stop; }
  bool remote = false;
  bool chinese = false;
  OsdCall osd;
  std::atomic<bool> stop{false};
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
};

// Records the pacing waits instead of waiting.
class PaceEnv : public SdkEnv {
 public:
  bool PaceWait(uint32_t ms, const std::atomic<bool>&) override {
    waits.push_back(ms);
    return false;
  }
  uint32_t TickMs() override { return tick; }
  std::vector<uint32_t> waits;
  uint32_t tick = 1000;
};

struct Window {
  platform::MessageTarget target{[](UINT, platform::WPARAM, platform::LPARAM) -> platform::LRESULT { return 0; }};
  HWND Handle() const { return target.Handle(); }
  platform::MsgTargetBlock::Picture Picture() const { return platform::WindowPicture(Handle()); }
};

std::vector<uint8_t> Expected(const YuvPicture& p, PixelFormat format = PixelFormat::kRgb32) {
  const size_t pitch = static_cast<size_t>(p.width) * BytesPerPixel(format);
  std::vector<uint8_t> out(pitch * static_cast<size_t>(p.height));
  const uint8_t* y = p.planes.data();
  const uint8_t* u = y + static_cast<size_t>(p.width) * static_cast<size_t>(p.height);
  const uint8_t* v = u + static_cast<size_t>(p.width / 2) * static_cast<size_t>(p.height / 2);
  EXPECT_TRUE(ConvertI420(y, u, v, p.width, p.height, format, out.data(), pitch));
  return out;
}

// Plays the frames as the play thread does: the header of a key frame first, then the rest.
void Play(CVideoRender& render, const std::vector<MediaFrame>& frames, uint32_t stepMs = 40) {
  uint32_t at = 0;
  for (const MediaFrame& f : frames) {
    uint32_t header = 0;
    if (f.key) {
      int w = 0, h = 0;
      header = render.ParseMpeg4Header(f.data.data(), static_cast<uint32_t>(f.data.size()), w, h);
      if (header) render.SetPictureSize(h, w);
    }
    render.DecodeAndRender(f.data.data() + header, static_cast<uint32_t>(f.data.size()) - header, at / 1000,
                           at % 1000 * 1000);
    at += stepMs;
  }
}

// The window shows each codec's last picture exactly as libavcodec decodes it (H.264 is bit-exact
// by its standard); XviD's MPEG-4 inverse transform may differ from libavcodec's by a step.
TEST(VideoRender, WindowShowsTheDecodedPictureOfEachCodec) {
  struct Case {
    const char* codec;
    int mode;
    AVCodecID id;
    int width, height;
    double meanTolerance;
  } cases[] = {{"h264", CVideoRender::kCodecH264, AV_CODEC_ID_H264, 352, 288, 0.0},
               {"mpeg4", CVideoRender::kCodecMpeg4, AV_CODEC_ID_MPEG4, 176, 144, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    const auto frames = MakeFrames(c.codec, c.width, c.height, 12);
    const auto reference = DecodeReference(frames, c.id);
    ASSERT_EQ(reference.size(), frames.size());
    Host host;
    Window window;
    CVideoRender render(&host, static_cast<uint8_t>(c.mode));
    render.InitDisplay(window.Handle(), 1);
    EXPECT_EQ(window.Picture().serial, 0u);
    Play(render, frames);
    EXPECT_EQ(render.DecodedFrames(), frames.size());
    const auto picture = window.Picture();
    ASSERT_EQ(picture.width, c.width);
    ASSERT_EQ(picture.height, c.height);
    EXPECT_EQ(picture.format, 4);
    EXPECT_EQ(picture.serial, frames.size());
    const std::vector<uint8_t> want = Expected(reference.back());
    ASSERT_EQ(picture.bytes.size(), want.size());
    uint64_t diff = 0;
    for (size_t i = 0; i < want.size(); ++i) diff += static_cast<uint64_t>(std::abs(picture.bytes[i] - want[i]));
    if (c.meanTolerance == 0.0) {
      EXPECT_TRUE(picture.bytes == want);
    } else {
      EXPECT_LE(static_cast<double>(diff) / static_cast<double>(want.size()), c.meanTolerance);
    }
    // The recordings were told the display's size, then the picture's.
    ASSERT_GE(host.sizes.size(), 2u);
    EXPECT_EQ(host.sizes.front(), (std::pair<uint32_t, uint32_t>{1280, 1024}));
    EXPECT_EQ(host.sizes.back(), (std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height)}));
  }
}

// Each surface format holds the same picture in its own pixels.
TEST(VideoRender, SurfaceFormats) {
  const auto frames = MakeFrames("h264", 64, 48, 2);
  const auto reference = DecodeReference(frames, AV_CODEC_ID_H264);
  for (PixelFormat f : {PixelFormat::kRgb555, PixelFormat::kRgb565, PixelFormat::kRgb24, PixelFormat::kRgb32}) {
    SetSurfaceFormatForTest(f);
    Host host;
    Window window;
    CVideoRender render(&host, CVideoRender::kCodecH264);
    render.InitDisplay(window.Handle(), 2);
    Play(render, frames);
    const auto picture = window.Picture();
    EXPECT_EQ(picture.format, static_cast<int>(f));
    EXPECT_EQ(picture.pitch, 64 * BytesPerPixel(f));
    EXPECT_TRUE(picture.bytes == Expected(reference.back(), f)) << static_cast<int>(f);
  }
  SetSurfaceFormatForTest(PixelFormat::kRgb32);
}

bool White(const platform::MsgTargetBlock::Picture& p, int x, int y) {
  const uint8_t* px = &p.bytes[static_cast<size_t>(y) * p.pitch + static_cast<size_t>(x) * 4];
  return px[0] == 0xFF && px[1] == 0xFF && px[2] == 0xFF;
}

// Whether text is drawn in white at (x, y) on the picture (every set pixel of its glyphs).
bool ShowsText(const platform::MsgTargetBlock::Picture& p, const std::string& text, int x, int y) {
  bool all = true;
  DrawText(text, x, y, [&](int px, int py) {
    if (px >= 0 && py >= 0 && px < p.width && py < p.height && !White(p, px, py)) all = false;
  });
  return all;
}

// With no frame, the connection message is drawn over the black picture (the Chinese one as boxes);
// the info flag shows the statistics line over decoded frames; the OSD hook replaces every text of
// the main window, while the second window keeps its own.
TEST(VideoRender, TextsHookAndSecondWindow) {
  Host host;
  Window window, second;
  CVideoRender render(&host, CVideoRender::kCodecH264);
  render.InitDisplay(window.Handle(), 2);  // 352 x 240
  render.ShowStatus(2, 0);
  auto picture = window.Picture();
  ASSERT_EQ(picture.width, 352);
  EXPECT_TRUE(ShowsText(picture, "Video Server Full ! ", 352 / 2 - 40, 240 / 2 - 10));
  EXPECT_FALSE(White(picture, 0, 0));
  host.chinese = true;
  render.ShowStatus(0, 1);
  picture = window.Picture();
  EXPECT_TRUE(ShowsText(picture, std::string(AudioStateText(1, true)) + " ", 352 / 2 - 40, 240 / 2 + 10));
  host.chinese = false;

  const auto frames = MakeFrames("h264", 352, 240, 10);
  render.ClearStatus();
  render.SetInfoText("info", true);
  render.SetStatisticsText("352x240, 25 fps, 1.00 kbps");
  render.SetAudioText("Sound On ");
  render.ShowSecondWindow(second.Handle(), true);
  Play(render, frames);
  picture = window.Picture();
  EXPECT_TRUE(ShowsText(picture, "352x240, 25 fps, 1.00 kbps", 2, 240 - 20));
  EXPECT_TRUE(ShowsText(picture, "Sound On ", 352 - 110, 22));
  EXPECT_EQ(second.Picture().width, 352);
  EXPECT_TRUE(ShowsText(second.Picture(), "352x240, 25 fps, 1.00 kbps", 352 - 200, 240 - 20));

  struct Calls {
    int count = 0;
    HWND window = nullptr;
    int32_t width = 0, height = 0, format = 0;
  } calls;
  host.osd = {+[](HWND w, void* dc, int32_t width, int32_t height, void* user) {
                auto* c = static_cast<Calls*>(user);
                auto* s = static_cast<PK_OsdSurface*>(dc);
                ++c->count;
                c->window = w;
                c->width = width;
                c->height = height;
                c->format = s->format;
                s->pixels[0] = 0xAB;  // what the hook draws is what the window shows
              },
              &calls};
  const auto reference = DecodeReference(frames, AV_CODEC_ID_H264);
  Play(render, frames);
  picture = window.Picture();
  EXPECT_EQ(calls.count, static_cast<int>(frames.size()));
  EXPECT_EQ(calls.window, window.Handle());
  EXPECT_EQ(calls.width, 352);
  EXPECT_EQ(calls.height, 240);
  EXPECT_EQ(calls.format, 4);
  std::vector<uint8_t> want = Expected(reference.back());
  want[0] = 0xAB;
  EXPECT_TRUE(picture.bytes == want);  // no text of the display's own
  EXPECT_TRUE(ShowsText(second.Picture(), "352x240, 25 fps, 1.00 kbps", 352 - 200, 240 - 20));
  render.ShowSecondWindow(nullptr, false);
  const uint64_t secondSerial = second.Picture().serial;
  Play(render, frames);
  EXPECT_EQ(second.Picture().serial, secondSerial);
}

// An MPEG-4 key frame with the VOL of a new size makes the buffers and the display again; a picture
// beyond the 5 MiB buffers is refused and the old size stays.
TEST(VideoRender, SizeChangesAndOversizedPictures) {
  Host host;
  Window window;
  CVideoRender render(&host, CVideoRender::kCodecMpeg4);
  render.InitDisplay(window.Handle(), 3);
  Play(render, MakeFrames("mpeg4", 176, 144, 3));
  EXPECT_EQ(window.Picture().width, 176);
  Play(render, MakeFrames("mpeg4", 320, 240, 3));
  EXPECT_EQ(window.Picture().width, 320);
  EXPECT_EQ(window.Picture().height, 240);
  EXPECT_FALSE(render.SetPictureSize(2048, 2048));  // 6 MiB
  EXPECT_TRUE(render.SetPictureSize(1024, 1280));   // 1.875 MiB
  EXPECT_FALSE(render.SetPictureSize(0, 640));
  EXPECT_EQ(render.Width(), 1280);
}

// A remote recorder's frames wait for their stamps (less the render time, at least 15 ms counted);
// a recorder on this network does not wait.
TEST(VideoRender, RemoteFramesArePacedOnTheClock) {
  PaceEnv env;
  SetEnvForTest(&env);
  const auto frames = MakeFrames("h264", 64, 48, 4);
  for (bool remote : {true, false}) {
    Host host;
    host.remote = remote;
    env.waits.clear();
    CVideoRender render(&host, CVideoRender::kCodecH264);
    render.InitDisplay(nullptr, 2);
    Play(render, frames, 40);
    const std::vector<uint32_t> want = remote ? std::vector<uint32_t>{25, 25, 25} : std::vector<uint32_t>{};
    EXPECT_EQ(env.waits, want) << remote;
  }
  SetEnvForTest(nullptr);
}

// PKdec264's commands: open once, decode only with a handle and an input it takes, close once; a
// unit the decoder refuses (a cut or garbled frame) fails and consumes nothing.
TEST(PkDec264, CommandsAndInputsItRefuses) {
  platform::DynLib library(platform::DirName(platform::ExecutablePath()) + "PKdec264.so");
  ASSERT_TRUE(library.IsOpen()) << library.Error();
  auto dec = library.Function<PFN_PK_264Dec>("PK_264Dec");
  ASSERT_NE(dec, nullptr);
  PK264Context context{};
  PK264Output out{};
  EXPECT_EQ(dec(PK264_DECODE, &context, &out), -1);  // not open
  EXPECT_EQ(dec(PK264_OPEN, nullptr, &out), -1);
  ASSERT_EQ(dec(PK264_OPEN, &context, &out), 0);
  EXPECT_EQ(dec(PK264_OPEN, &context, &out), -1);  // already open
  EXPECT_EQ(dec(7, &context, &out), -1);
  const auto frames = MakeFrames("h264", 64, 48, 2);
  const std::vector<uint8_t>& idr = frames[0].data;
  const std::vector<uint8_t> garbage(300, 0x5A);
  struct Case {
    const char* name;
    const uint8_t* data;
    uint32_t length;
    int32_t result;
    bool decoded;
  } cases[] = {{"no input", nullptr, 10, -1, false},
               {"empty", idr.data(), 0, -1, false},
               {"over 16 MiB", idr.data(), (16u << 20) + 1, -1, false},
               {"garbage", garbage.data(), static_cast<uint32_t>(garbage.size()), -1, false},
               {"first half of the key frame", idr.data(), static_cast<uint32_t>(idr.size() / 2), -1, false},
               {"key frame", idr.data(), static_cast<uint32_t>(idr.size()), 0, true}};
  for (const Case& c : cases) {
    context.input = c.data;
    context.length = c.length;
    EXPECT_EQ(dec(PK264_DECODE, &context, &out), c.result) << c.name;
    EXPECT_EQ(out.consumed == c.length && c.length > 0, c.decoded) << c.name;
    if (c.decoded) {
      EXPECT_EQ(out.width, 64u);
      EXPECT_EQ(out.height, 48u);
      EXPECT_GE(out.yStride, 64u);
      EXPECT_NE(out.v, nullptr);
    }
  }
  EXPECT_EQ(dec(PK264_CLOSE, &context, &out), 0);
  EXPECT_EQ(context.handle, nullptr);
  EXPECT_EQ(dec(PK264_CLOSE, &context, &out), -1);
}

TEST(StatusTexts, Table) {
  EXPECT_STREQ(VideoStateText(1, false), "Connecting Video...");
  EXPECT_STREQ(VideoStateText(2, false), "Video Server Full !");
  EXPECT_STREQ(VideoStateText(3, false), "");
  EXPECT_STREQ(AudioStateText(1, false), "Connecting Audio...");
  EXPECT_STREQ(AudioStateText(2, false), "Audio Server Full !");
  EXPECT_STREQ(SoundOnText(false), "Sound On ");
  EXPECT_STREQ(TalkOnText(false), "Sound Out");
  EXPECT_STREQ(RecordText(false, 0), "Record On");
  // GBK: a filled circle every update but each tenth, which shows an empty one.
  EXPECT_EQ(std::string(RecordText(true, 0)).substr(0, 2), "\xA1\xF0");
  EXPECT_EQ(std::string(RecordText(true, 1)).substr(0, 2), "\xA1\xF1");
  EXPECT_EQ(std::string(RecordText(true, 10)).substr(0, 2), "\xA1\xF0");
}

}  // namespace
}  // namespace videorecv
