// Frame kind, picture size and rate of each video part, per codec and camera family, on
// ffmpeg-made frames and on cut and foreign bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "messoa_frames.h"

namespace messoa {
namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened is reported by name but does not stop the test: the vector comes
// back empty, and the cases built on it then fail on their own values.
Bytes TestData(const std::string& name) {
  std::ifstream in(std::string(NETDEV_SOURCE_DIR) + "/common/drivers/messoa_cam/tests/testdata/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Works on its own copy, so the caller's bytes stay whole for later cases. The min matters because
// resize would otherwise pad a short input with zero bytes, which a parser could take for part of
// a start code.
Bytes Cut(Bytes b, size_t n) {
  b.resize(std::min(n, b.size()));
  return b;
}

// What one part should yield. With sized false the picture size was not read and both dimensions
// are expected as 0. A frameRate of 0 means the bytes gave no rate; of the cases here only the NIC
// MPEG-4 VOL gives one, 25.
struct Expect {
  ULONG kind;
  bool sized;
  int width, height, frameRate;
};

TEST(MessoaFrames, Classification) {
  const Bytes h264Key = TestData("h264_640x360_key.264"), h264P = TestData("h264_640x360_p.264");
  const Bytes jpeg = TestData("jpeg_320x240.jpg");
  const Bytes vol = TestData("mpeg4_352x288_i.m4v"), vopP = TestData("mpeg4_352x288_p.m4v");
  // The members are filled by position, nic first and ndf second, so reordering FrameFamily's
  // fields would swap the two families here without a compile error.
  const FrameFamily plain{}, nic{true, false}, ndf{false, true};
  // An empty want means the part is dropped, which differs from a P frame of no size. The bytes 1
  // 2 3 4 5 show both: MPEG-4 of the plain family makes them FRAME_P, while the NIC family returns
  // nothing.
  struct Case {
    const char* name;
    CODEC_TYPE codec;
    FrameFamily family;
    Bytes bytes;
    std::optional<Expect> want;
  } cases[] = {
      {"H.264 key frame with SPS", CODEC_H264, plain, h264Key, Expect{FRAME_I, true, 640, 360, 0}},
      {"H.264 P frame", CODEC_H264, plain, h264P, Expect{FRAME_P, false, 0, 0, 0}},
      {"H.264 IDR after a four-byte start code", CODEC_H264, plain, {0, 0, 0, 1, 0x65, 0x88}, Expect{FRAME_I, false, 0, 0, 0}},
      // Only a four-byte start code is stepped over before the first NAL type is read.
      {"H.264 IDR after a three-byte start code", CODEC_H264, plain, {0, 0, 1, 0x65, 0x88}, Expect{FRAME_P, false, 0, 0, 0}},
      {"H.264 SPS cut short is still a key frame", CODEC_H264, plain, Cut(h264Key, 7), Expect{FRAME_I, false, 0, 0, 0}},
      {"H.264 empty", CODEC_H264, plain, {}, Expect{FRAME_P, false, 0, 0, 0}},
      {"JPEG, size not read for other families", CODEC_MJPEG, plain, jpeg, Expect{FRAME_I, false, 0, 0, 0}},
      {"JPEG of a NIC camera", CODEC_MJPEG, nic, jpeg, Expect{FRAME_I, true, 320, 240, 0}},
      {"JPEG of an NDF camera", CODEC_MJPEG, ndf, jpeg, Expect{FRAME_I, true, 320, 240, 0}},
      {"JPEG cut before its SOF0", CODEC_MJPEG, ndf, Cut(jpeg, 20), Expect{FRAME_I, false, 0, 0, 0}},
      {"MPEG-4 I-VOP", CODEC_MPEG4, plain, vol, Expect{FRAME_I, false, 0, 0, 0}},
      {"MPEG-4 P-VOP", CODEC_MPEG4, plain, vopP, Expect{FRAME_P, false, 0, 0, 0}},
      {"MPEG-4 without a VOP", CODEC_MPEG4, plain, {1, 2, 3, 4, 5}, Expect{FRAME_P, false, 0, 0, 0}},
      {"NIC MPEG-4 VOL", CODEC_MPEG4, nic, vol, Expect{FRAME_I, true, 352, 288, 25}},
      {"NIC MPEG-4 P-VOP", CODEC_MPEG4, nic, vopP, Expect{FRAME_P, false, 0, 0, 0}},
      {"NIC MPEG-4 VOL cut short", CODEC_MPEG4, nic, Cut(vol, 6), Expect{FRAME_I, false, 0, 0, 0}},
      {"NIC MPEG-4 foreign bytes are dropped", CODEC_MPEG4, nic, {1, 2, 3, 4, 5}, std::nullopt},
      {"NIC MPEG-4 start code of three bytes only", CODEC_MPEG4, nic, {0, 0, 1}, std::nullopt},
      {"NIC MPEG-4 empty", CODEC_MPEG4, nic, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ClassifyFrame(c.codec, c.family, c.bytes);
    // Has to be a fatal check: if only one side held a value, the comparisons below would read an
    // empty optional. A mismatch therefore ends the whole test, and the later cases do not run.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->kind, c.want->kind);
    EXPECT_EQ(got->sized, c.want->sized);
    EXPECT_EQ(got->width, c.want->width);
    EXPECT_EQ(got->height, c.want->height);
    EXPECT_EQ(got->frameRate, c.want->frameRate);
  }
}

}  // namespace
}  // namespace messoa
