// The picture size from FFmpeg's H.264 decoder on a fixture made with the ffmpeg command.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "appro_test_util.h"
#include "common/video_size_decoder.h"

namespace {

using appro_test::AnnexB;
using appro_test::Bytes;

TEST(VideoSizeDecoder, KeyFrameGivesTheCroppedSize) {
  auto nals = appro_test::FixtureNals();
  ASSERT_EQ(nals.size(), 5u);
  CVideoSizeDecoder d(AV_CODEC_ID_H264);
  ASSERT_TRUE(d.Open());
  int w = -1, h = -1;
  // A P frame before any parameter set teaches nothing.
  EXPECT_FALSE(d.Decode(AnnexB({nals[3]}), &w, &h));
  EXPECT_EQ(w, -1);
  ASSERT_TRUE(d.Decode(AnnexB({nals[0], nals[1], nals[2]}), &w, &h));
  EXPECT_EQ(w, 176);
  EXPECT_EQ(h, 120);  // 128 coded lines cropped to 120
}

TEST(VideoSizeDecoder, GarbageIsRefused) {
  CVideoSizeDecoder d(AV_CODEC_ID_H264);
  ASSERT_TRUE(d.Open());
  int w = -1, h = -1;
  EXPECT_FALSE(d.Decode(Bytes{0, 0, 0, 1, 0x67, 0xFF, 0xFF}, &w, &h));
  EXPECT_FALSE(d.Decode(Bytes(1000, 0xAB), &w, &h));
  EXPECT_FALSE(d.Decode(Bytes{}, &w, &h));
  EXPECT_EQ(w, -1);
  CVideoSizeDecoder closed(AV_CODEC_ID_H264);
  EXPECT_FALSE(closed.Decode(Bytes{0, 0, 0, 1, 0x65}, &w, &h));
}

}  // namespace
