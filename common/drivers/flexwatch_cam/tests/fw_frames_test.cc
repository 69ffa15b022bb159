// Frame kind, codec and picture size of each fwstream frame class, on ffmpeg-made frames.
#include <gtest/gtest.h>

#include "fw_fixtures.h"
#include "fw_frames.h"

namespace flexwatch {
namespace {

using namespace test;

// The frame as the reader hands it out: classified by its header, without the dropped bytes.
FwFrame AsRead(const Bytes& wire) {
  // The fixed-size span needs at least kFwHeaderSize bytes in the wire data, so shorter input must
  // not be passed in.
  auto header = ParseFwHeader(std::span<const uint8_t, kFwHeaderSize>(wire.data(), kFwHeaderSize));
  EXPECT_TRUE(header);
  // The span points into the wire bytes, which must outlive the frame. Its size comes from the
  // announced length, so a header that announces more than the wire holds would make the subspan
  // invalid.
  return {*header, std::span<const uint8_t>(wire).subspan(header->dropped, header->length - header->dropped)};
}

struct Expect {
  CODEC_TYPE codec;
  uint32_t kind;
  int width, height;
};

// The analyser comes in by reference because it carries the last picture size from one call to the
// next.
void Check(CFwFrameAnalyzer& a, const Bytes& wire, bool audioOn, std::optional<Expect> want, const char* what) {
  SCOPED_TRACE(what);
  FwFrame f = AsRead(wire);
  auto got = a.Analyze(f, audioOn);
  // Stops this check on a mismatch, so that neither optional is read while empty below.
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!got) return;
  EXPECT_EQ(got->codec, want->codec);
  EXPECT_EQ(got->kind, want->kind);
  EXPECT_EQ(got->width, want->width);
  EXPECT_EQ(got->height, want->height);
  // Same address and same size: the analyser must hand on a view of the whole frame, neither a
  // copy nor a trimmed part.
  EXPECT_EQ(got->data.data(), f.data.data());
  EXPECT_EQ(got->data.size(), f.data.size());
}

// The order of the checks matters, since each expected size may come from an earlier frame.
TEST(FwFrames, SequenceKeepsTheLastSize) {
  const Bytes jpeg = JpegAsSent(TestData("jpeg_320x240.jpg"));
  CFwFrameAnalyzer a;
  // Before any probe result the size is 0.
  Check(a, FrameWithHeader(0x44, TestData("mpeg4_352x288_p.m4v")), false, Expect{CODEC_MPEG4, FRAME_P, 0, 0},
        "MPEG-4 P first");
  Check(a, FrameWithHeader(0x44, TestData("mpeg4_352x288_i.m4v")), false,
        Expect{CODEC_MPEG4, FRAME_I, 352, 288}, "MPEG-4 I");
  Check(a, FrameWithHeader(0x44, TestData("mpeg4_352x288_p.m4v")), false,
        Expect{CODEC_MPEG4, FRAME_P, 352, 288}, "MPEG-4 P keeps the I frame's size");
  Check(a, FrameWithHeader(0x91, 320), false, std::nullopt, "audio while audio is off");
  // Audio has no size of its own and reports the last picture's, here 352x288.
  Check(a, FrameWithHeader(0x91, 320), true, Expect{CODEC_AUDIO_MAKER_A00, FRAME_AUDIO, 352, 288}, "audio");
  Check(a, FrameWithHeader(0x45, TestData("h264_640x360_key.264")), false,
        Expect{CODEC_H264, FRAME_I, 640, 360}, "H.264 with SPS");
  Check(a, FrameWithHeader(0x45, TestData("h264_640x360_p.264")), false, Expect{CODEC_H264, FRAME_P, 640, 360},
        "H.264 without SPS");
  // This picture goes in without a 60-byte header because its own bytes 48 to 51 already hold the
  // length.
  Check(a, jpeg, false, Expect{CODEC_MJPEG, FRAME_I, 320, 240}, "JPEG without header");
  Check(a, FrameWithHeader(0x46, TestData("h263_176x144_i.263")), false, Expect{CODEC_H263, FRAME_I, 176, 144},
        "H.263");
  // Without the reset the P frame below would report 176x144, left over from the H.263 picture.
  a.Reset();
  Check(a, FrameWithHeader(0x45, TestData("h264_640x360_p.264")), false, Expect{CODEC_H264, FRAME_P, 0, 0},
        "a new connection starts without a size");
}

TEST(FwFrames, AudioTypes) {
  struct Case {
    uint8_t type;
    CODEC_TYPE codec;
  } cases[] = {{0x90, CODEC_AUDIO_MAKER_900},
               {0x91, CODEC_AUDIO_MAKER_A00},
               {0x92, CODEC_AUDIO_MAKER_B00},
               {0x99, CODEC_AUDIO_IMAADPCM}};
  CFwFrameAnalyzer a;
  // No picture has passed through this analyser, so the size stays 0 for each audio type.
  for (const Case& c : cases) Check(a, FrameWithHeader(c.type, 160), true, Expect{c.codec, FRAME_AUDIO, 0, 0}, "audio");
}

TEST(FwFrames, DroppedFrames) {
  const Bytes jpeg = TestData("jpeg_320x240.jpg");
  Bytes brokenJpeg = JpegAsSent(jpeg);
  brokenJpeg.resize(200);  // no start of frame within the picture
  // The cut picture still announces its full length. Unless it is rewritten to 200, AsRead would
  // build a span past the end of the bytes.
  PutLength(brokenJpeg.data(), 200);
  CFwFrameAnalyzer a;
  // Audio is on for these drops, so the audio switch cannot be what causes them.
  Check(a, brokenJpeg, true, std::nullopt, "JPEG without a frame header");
  Check(a, FrameWithHeader(0x46, 100), true, std::nullopt, "H.263 without a picture header");
  // The header alone announces 60, which is a valid length; it is the empty payload that the
  // analyser drops.
  Check(a, FrameWithHeader(0x44, 0), true, std::nullopt, "empty frame");
  Check(a, FrameWithHeader(0x33, 100), true, std::nullopt, "unknown type");
  // An unknown type that carries a JPEG picture after its header is delivered as one.
  Check(a, FrameWithHeader(0x33, jpeg), false, Expect{CODEC_MJPEG, FRAME_I, 320, 240}, "JPEG behind a header");
}

}  // namespace
}  // namespace flexwatch
