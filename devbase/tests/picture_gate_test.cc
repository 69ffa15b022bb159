// The gate every video frame passes on its way to the host: what it hands on, what it drops and
// counts, and the silence watch that runs whichever thread delivers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "devbase/net_device.h"
#include "devbase/picture_gate.h"
#include "host/stand_in_host.h"
#include "netdev_test/fake_media.h"
#include "scoped_env.h"
#include "test_driver/test_cam.h"

namespace {

using devbase_test::ScopedEnv;
using host::CallbackRecorder;
using netdev::PictureVerdict;
using netdev_test::BaselineJpeg;
using TestCamModule = netdev::CDriverModule<CTestCam>;
using Clock = std::chrono::steady_clock;

std::string AnnexB(const std::string& nal) { return std::string("\x00\x00\x00\x01", 4) + nal; }
// A key frame: an access unit delimiter, the sequence parameter set, then an IDR slice of filler.
std::string H264KeyFrame(int width, int height) {
  return AnnexB(std::string("\x09\xF0", 2)) + AnnexB(netdev_test::H264SequenceParameterSet(width, height)) +
         AnnexB(std::string("\x68\xCE\x3C\x80", 4)) + AnnexB("\x65" + std::string(500, '\x55'));
}

// An H.265 key frame: a sequence parameter set of one layer and of the size, then an IDR slice.
std::string H265KeyFrame(uint32_t width, uint32_t height, uint32_t subLayers = 0) {
  netdev_test::BitWriter b;
  b.Put(0, 4).Put(subLayers, 3).Put(1, 1);
  // The general profile (Main, its compatibility flags, four source flags), 44 reserved bits, level.
  b.Put(0, 3).Put(1, 5).Put(0x60000000, 32).Put(0x9, 4).Put(0, 22).Put(0, 22).Put(93, 8);
  for (uint32_t i = 0; i < subLayers; ++i) b.Put(1, 1).Put(1, 1);  // each with profile and level
  if (subLayers > 0)
    for (uint32_t i = subLayers; i < 8; ++i) b.Put(0, 2);
  for (uint32_t i = 0; i < subLayers; ++i) b.Put(0x41, 8).Put(0x60000000, 32).Put(0x9, 4).Put(0, 22).Put(0, 22).Put(90, 8);
  b.Ue(0).Ue(1).Ue(width).Ue(height).Put(0, 1);
  const std::string sps = std::string("\x42\x01", 2) + b.FinishRbsp();
  return AnnexB(std::string("\x46\x01\x50", 3)) + AnnexB(sps) + AnnexB("\x26\x01" + std::string(500, '\x55'));
}

std::string WithGarbageInside(std::string jpeg) {
  // 64 bytes of markers that may not stand inside a scan, halfway through its coded data.
  jpeg.insert(jpeg.size() / 2, std::string(64, '\xFF'));
  jpeg[jpeg.size() / 2 + 70] = '\xC4';
  return jpeg;
}

struct GateCase {
  const char* name;
  CODEC_TYPE codec;
  ULONG kind;
  std::string frame;
  int width, height;  // the label
  PictureVerdict verdict;
};

std::vector<GateCase> Cases() {
  const std::string jpeg = BaselineJpeg(320, 240, 4000);
  return {
      {"whole JPEG", CODEC_MJPEG, FRAME_I, jpeg, 320, 240, PictureVerdict::kHandOn},
      {"whole JPEG and the part's line end", CODEC_MJPEG, FRAME_I, jpeg + "\r\n", 320, 240, PictureVerdict::kHandOn},
      {"whole JPEG, its end marker repeated", CODEC_MJPEG, FRAME_I, jpeg + "\xFF\xD9", 320, 240,
       PictureVerdict::kHandOn},
      {"JPEG of the largest size", CODEC_MJPEG, FRAME_I, BaselineJpeg(16384, 16384, 4000), 0, 0,
       PictureVerdict::kHandOn},
      {"JPEG cut short", CODEC_MJPEG, FRAME_I, jpeg.substr(0, 3000), 320, 240, PictureVerdict::kDamaged},
      {"JPEG cut inside its headers, then FF D9", CODEC_MJPEG, FRAME_I, jpeg.substr(0, 12) + "\xFF\xD9", 320, 240,
       PictureVerdict::kDamaged},
      {"garbage inside a JPEG", CODEC_MJPEG, FRAME_I, WithGarbageInside(jpeg), 320, 240, PictureVerdict::kDamaged},
      {"garbage ending at FF D9", CODEC_MJPEG, FRAME_I, std::string(3000, 'Z') + "\xFF\xD9", 320, 240,
       PictureVerdict::kDamaged},
      {"bytes after the end marker", CODEC_MJPEG, FRAME_I, jpeg + "\xFF\xD9garbage", 320, 240,
       PictureVerdict::kDamaged},
      {"empty frame", CODEC_MJPEG, FRAME_I, "", 320, 240, PictureVerdict::kDamaged},
      {"40000 x 40000 JPEG labelled 320 x 240", CODEC_MJPEG, FRAME_I, BaselineJpeg(40000, 40000, 4000), 320, 240,
       PictureVerdict::kTooBig},
      {"16385 x 240 JPEG", CODEC_MJPEG, FRAME_I, BaselineJpeg(16385, 240, 4000), 320, 240, PictureVerdict::kTooBig},
      {"whole JPEG labelled 40000 x 40000", CODEC_MJPEG, FRAME_I, jpeg, 40000, 40000, PictureVerdict::kTooBig},
      {"H.264 key frame of 640 x 480", CODEC_H264, FRAME_I, H264KeyFrame(640, 480), 640, 480, PictureVerdict::kHandOn},
      {"H.264 key frame with a 40000 x 40000 set", CODEC_H264, FRAME_I, H264KeyFrame(40000, 40000), 640, 480,
       PictureVerdict::kTooBig},
      {"second H.264 code, 40000 x 40000 set", CODEC_H264_ALT, FRAME_I, H264KeyFrame(40000, 40000), 640, 480,
       PictureVerdict::kTooBig},
      {"H.265 key frame of 1920 x 1080", CODEC_H265, FRAME_I, H265KeyFrame(1920, 1080), 1920, 1080,
       PictureVerdict::kHandOn},
      {"H.265 key frame with a 40000 x 40000 set", CODEC_H265, FRAME_I, H265KeyFrame(40000, 40000), 640, 480,
       PictureVerdict::kTooBig},
      {"H.265 set of two sub-layers, 16400 x 1080", CODEC_H265, FRAME_I, H265KeyFrame(16400, 1080, 2), 640, 480,
       PictureVerdict::kTooBig},
      {"H.265 set of two sub-layers, 16384 x 16384", CODEC_H265, FRAME_I, H265KeyFrame(16384, 16384, 2), 640, 480,
       PictureVerdict::kHandOn},
      {"H.265 set cut before its size", CODEC_H265, FRAME_I, H265KeyFrame(40000, 40000).substr(0, 24), 640, 480,
       PictureVerdict::kHandOn},
      {"H.264 key frame without sets", CODEC_H264, FRAME_I, AnnexB("\x65" + std::string(500, '\x55')), 640, 480,
       PictureVerdict::kHandOn},
      {"H.264 predicted frame", CODEC_H264, FRAME_P, AnnexB("\x41" + std::string(500, '\x55')), 640, 480,
       PictureVerdict::kHandOn},
      {"H.264 labelled 640 x 40000", CODEC_H264, FRAME_P, AnnexB("\x41" + std::string(50, '\x55')), 640, 40000,
       PictureVerdict::kTooBig},
      {"MPEG-4 frame", CODEC_MPEG4, FRAME_I, std::string("\x00\x00\x01\xB6", 4) + std::string(100, 'Z'), 176, 144,
       PictureVerdict::kHandOn},
      {"audio is not judged", CODEC_AUDIO_G711U, FRAME_AUDIO, std::string(160, '\xFF'), 0, 0, PictureVerdict::kHandOn},
  };
}

TEST(PictureGate, HandsOnWholePicturesOfASizeTheHostTakes) {
  for (const GateCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(netdev::CheckPictureForHost(c.codec, c.kind, static_cast<LONG>(c.frame.size()), c.width, c.height,
                                          c.frame.data()),
              c.verdict);
  }
}

class PictureGateObject : public ::testing::Test {
 protected:
  HRESULT ConnectCam(TestCamModule& c, void* context) {
    return c.Connect(context, address, 1, 8080, nullptr, nullptr, 1, CODEC_MJPEG, nullptr);
  }
  // No base thread streams: the frames come from the test's thread, as from an SDK's.
  ScopedEnv mask{"TESTCAM_MASK", "0"};
  char address[32] = "HTTP://LOCALHOST";
};

TEST_F(PictureGateObject, EveryCallHandsOnOnlyWhatPassesAndCountsTheRest) {
  TestCamModule d;
  CallbackRecorder rec;
  ASSERT_EQ(ConnectCam(d, rec.Context()), S_OK);
  d.SetHostCallbacks(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus);
  size_t handedOn = 0, damaged = 0, tooBig = 0;
  for (const GateCase& c : Cases()) {
    if (c.kind == FRAME_AUDIO) continue;
    std::string frame = c.frame;
    // Each way in: the plain callback, DeliverData, and the extended one once it is set.
    d.HostData(c.codec, c.kind, static_cast<LONG>(frame.size()), 25, c.width, c.height, frame.data());
    d.DeliverData(c.codec, c.kind, static_cast<LONG>(frame.size()), 25, c.width, c.height, frame.data());
    (c.verdict == PictureVerdict::kHandOn ? handedOn : c.verdict == PictureVerdict::kTooBig ? tooBig : damaged) += 2;
  }
  EXPECT_EQ(rec.FrameCount(), handedOn);
  const CNetDevice::PictureGateCounts counts = d.GateCounts();
  EXPECT_EQ(counts.handedOn, handedOn);
  EXPECT_EQ(counts.damaged, damaged);
  EXPECT_EQ(counts.tooBig, tooBig);
  // What the gate dropped left the stored size as the last picture handed on made it.
  EXPECT_LE(LoadVideoFormat(d.m_VideoParams).width, kMaxPictureSide);
  std::string big = BaselineJpeg(40000, 40000, 4000);
  d.SetHostExtDataCallback(&CallbackRecorder::OnExtData);
  EXPECT_TRUE(d.HostExtData(CODEC_MJPEG, FRAME_I, 0, 0, static_cast<LONG>(big.size()), 25, 320, 240, big.data()));
  EXPECT_EQ(rec.FrameCount(), handedOn);
  EXPECT_EQ(d.GateCounts().tooBig, tooBig + 1);
}

// A driver whose frames come from a thread of its own (an SDK's, an RTSP client's) is watched
// too: the host hears the silence status once no picture passed for the limit, whether the
// camera sends nothing or only pictures the gate drops; and nothing once disconnected.
TEST_F(PictureGateObject, TheWatchReportsSilenceOnAnyThreadUntilDisconnect) {
  constexpr uint32_t kLimitMs = 600;
  struct Feed {
    const char* name;
    std::string frame;
  };
  const Feed feeds[] = {{"nothing", ""}, {"only pictures too big", BaselineJpeg(40000, 40000, 4000)},
                        {"only damaged pictures", BaselineJpeg(320, 240, 4000).substr(0, 3000)}};
  for (const Feed& feed : feeds) {
    SCOPED_TRACE(feed.name);
    TestCamModule d;
    d.SetPictureSilenceLimit(kLimitMs);
    d.SetPictureSilenceStatus(82);
    CallbackRecorder rec;
    ASSERT_EQ(ConnectCam(d, rec.Context()), S_OK);
    ASSERT_EQ(d.CNetDevice::StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    std::string good = BaselineJpeg(320, 240, 4000);
    const auto start = Clock::now();
    // Good pictures for twice the limit: no status.
    std::thread sdk([&] {
      while (Clock::now() - start < std::chrono::milliseconds(2 * kLimitMs)) {
        d.HostData(CODEC_MJPEG, FRAME_I, static_cast<LONG>(good.size()), 25, 320, 240, good.data());
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
      const auto end = Clock::now() + std::chrono::milliseconds(3 * kLimitMs);
      std::string bad = feed.frame;
      while (!bad.empty() && Clock::now() < end) {
        d.HostData(CODEC_MJPEG, FRAME_I, static_cast<LONG>(bad.size()), 25, 320, 240, bad.data());
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kLimitMs));
    EXPECT_TRUE(rec.Statuses().empty());
    const auto silent = Clock::now();
    while (rec.Statuses().empty() && Clock::now() - silent < std::chrono::milliseconds(3 * kLimitMs))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - silent).count();
    sdk.join();
    ASSERT_FALSE(rec.Statuses().empty()) << "no status " << ms << " ms into the silence";
    EXPECT_EQ(rec.Statuses()[0].code, 82);
    // The limit, the moment the driver's own report is given and a look of the watch: no more.
    EXPECT_LE(ms, kLimitMs + 500 + 300);
    d.Disconnect();
    const size_t statuses = rec.Statuses().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kLimitMs));
    EXPECT_EQ(rec.Statuses().size(), statuses);
  }
}

}  // namespace
