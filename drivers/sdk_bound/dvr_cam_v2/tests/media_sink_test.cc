// The media sink: NAL units become frames with their start codes, the SPS gives the picture size
// (emulation-prevention bytes removed), IDR I slices are key frames, the buffer grows by whole
// megabytes up to 5 MB, and audio and its description pass through.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "annexb.h"
#include "bit_writer.h"
#include "common/stream_probes.h"
#include "ffmpeg_fixture.h"
#include "media_sink.h"
#include "rtsp_link/media_client.h"

using namespace dvr;

namespace {

struct Frame {
  CODEC_TYPE codec;
  ULONG kind;
  std::vector<uint8_t> data;
  int fps, width, height;
};

struct Owner : IMediaSinkOwner {
  std::vector<Frame> frames;
  int videoReady = 0, audioReady = 0;
  std::vector<int32_t> statuses;
  void DeliverFrame(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height, char* data) override {
    frames.push_back({codec, kind, std::vector<uint8_t>(data, data + length), fps, width, height});
  }
  void VideoReady() override { ++videoReady; }
  void AudioReady() override { ++audioReady; }
  void MediaStatus(int32_t s) override { statuses.push_back(s); }
};

// An RBSP with its stop bit, behind the header byte, with emulation-prevention bytes.
std::vector<uint8_t> Unit(uint8_t header, netdev::test::BitWriter& w) {
  std::vector<uint8_t> out{header};
  const auto escaped = netdev::test::EscapeRbsp(w.Trailing().Bytes());
  out.insert(out.end(), escaped.begin(), escaped.end());
  return out;
}

// A baseline SPS of 1920x1080 (120 macroblocks, 68 map units, bottom cropping 4) whose long
// max_num_ref_frames code puts a 00 00 0x run in the RBSP.
std::vector<uint8_t> EscapedSps() {
  netdev::test::BitWriter w;
  w.Put(66, 8).Put(0, 8).Put(40, 8);
  w.Ue(0);     // sps id
  w.Ue(0);     // log2_max_frame_num_minus4
  w.Ue(2);     // pic_order_cnt_type
  w.Ue(16777215);  // max_num_ref_frames: 24 zero bits, a one, 24 zero bits
  w.Put(0, 1);
  w.Ue(119);
  w.Ue(67);
  w.Put(1, 1);  // frame_mbs_only_flag
  w.Put(1, 1);
  w.Put(1, 1);  // cropping
  w.Ue(0).Ue(0).Ue(0).Ue(4);
  return Unit(0x67, w);
}

std::vector<uint8_t> Slice(uint8_t header, uint32_t sliceType) {
  netdev::test::BitWriter w;
  w.Ue(0).Ue(sliceType);
  return Unit(header, w);
}

std::vector<uint8_t> WithStartCode(std::vector<uint8_t> unit) {
  unit.insert(unit.begin(), {0, 0, 0, 1});
  return unit;
}

int Feed(CMediaSink& sink, const std::vector<uint8_t>& unit) {
  return sink.OnMediaEvent(0, kMediaData, unit.data(), static_cast<int>(unit.size()));
}

}  // namespace

TEST(MediaSink, ParameterSetsAndAnIdrBecomeOneKeyFrameOfTheSpsSize) {
  // Units as libx264 writes them: SPS, PPS (and its SEI), then the IDR slice.
  const auto stream = netdev::test::Encode(1920, 1080, "25", 1, {"-c:v", "libx264"}, "h264");
  ASSERT_FALSE(stream.empty());
  Owner owner;
  CMediaSink sink(owner);
  std::vector<int> types;
  for (auto unit : rtsp_link::SplitAnnexB(stream)) {
    types.push_back(unit[0] & 0x1F);
    std::vector<uint8_t> u(unit.begin(), unit.end());
    EXPECT_EQ(Feed(sink, u), 0);
  }
  ASSERT_EQ(owner.frames.size(), 1u);
  const Frame& f = owner.frames[0];
  EXPECT_EQ(f.codec, CODEC_H264);
  EXPECT_EQ(f.kind, 0u);
  EXPECT_EQ(f.width, 1920);
  EXPECT_EQ(f.height, 1080);
  EXPECT_EQ(f.fps, 30);
  std::vector<int> inFrame;
  for (auto unit : rtsp_link::SplitAnnexB(f.data)) inFrame.push_back(unit[0] & 0x1F);
  EXPECT_EQ(inFrame, types);  // every unit, each behind its own start code
  EXPECT_EQ(std::memcmp(f.data.data(), "\0\0\0\1", 4), 0);
  EXPECT_EQ(sink.DeliveredFrames(), 1u);
}

TEST(MediaSink, AnSpsWithEscapedZerosReadsItsRealSize) {
  const auto sps = EscapedSps();
  bool escaped = false;
  for (size_t i = 2; i + 1 < sps.size(); ++i) escaped |= sps[i - 2] == 0 && sps[i - 1] == 0 && sps[i] == 3;
  ASSERT_TRUE(escaped);
  netdev::H264PictureSize size;
  ASSERT_EQ(netdev::ReadH264SequenceParameterSet(sps, &size), 1);
  EXPECT_EQ(size.width, 1920);
  EXPECT_EQ(size.height, 1080);
  // And the sink takes the size from it.
  struct NoOwner : IMediaSinkOwner {
    int width = 0, height = 0;
    void DeliverFrame(CODEC_TYPE, ULONG, LONG, int, int w, int h, char*) override {
      width = w;
      height = h;
    }
    void VideoReady() override {}
    void AudioReady() override {}
    void MediaStatus(int32_t) override {}
  } owner;
  CMediaSink sink(owner);
  Feed(sink, sps);
  Feed(sink, Slice(0x65, 7));
  EXPECT_EQ(owner.width, 1920);
  EXPECT_EQ(owner.height, 1080);
}

TEST(MediaSink, BadParameterSetsLeaveTheSizeAlone) {
  const auto sps = EscapedSps();
  struct Case {
    const char* name;
    std::vector<uint8_t> unit;
  };
  const Case cases[] = {
      {"header only", {0x67}},
      {"truncated before the size", std::vector<uint8_t>(sps.begin(), sps.begin() + 6)},
      {"truncated before the cropping", std::vector<uint8_t>(sps.begin(), sps.end() - 2)},
      {"all ones", std::vector<uint8_t>(32, 0xFF)},
      {"all zeros", [] {
         std::vector<uint8_t> u(32, 0x00);
         u[0] = 0x67;
         return u;
       }()},
  };
  for (const Case& c : cases) {
    Owner owner;
    CMediaSink sink(owner);
    sink.SetSize(640, 368);
    Feed(sink, c.unit);
    Feed(sink, Slice(0x65, 7));
    ASSERT_EQ(owner.frames.size(), 1u) << c.name;
    EXPECT_EQ(owner.frames[0].width, 640) << c.name;
    EXPECT_EQ(owner.frames[0].height, 368) << c.name;
  }
}

// A baseline SPS of (widthMbs x heightMbs) macroblocks, cropped at the right by cropRight units
// of two samples when that is not 0.
std::vector<uint8_t> SpsOfMacroblocks(uint32_t widthMbs, uint32_t heightMbs, uint32_t cropRight = 0) {
  netdev::test::BitWriter w;
  w.Put(66, 8).Put(0, 8).Put(40, 8);
  w.Ue(0).Ue(0).Ue(2).Ue(1);  // sps id, log2_max_frame_num_minus4, pic_order_cnt_type, refs
  w.Put(0, 1);
  w.Ue(widthMbs - 1).Ue(heightMbs - 1);
  w.Put(1, 1).Put(1, 1);  // frame_mbs_only, direct_8x8_inference
  w.Put(cropRight != 0, 1);
  if (cropRight != 0) w.Ue(0).Ue(cropRight).Ue(0).Ue(0);
  return Unit(0x67, w);
}

// Pictures whose parameter set names a side over 16384 are not handed on, whatever their slices,
// until a parameter set names a size the host can take. The coded size is judged.
TEST(MediaSink, PicturesTooBigToTakeAreDroppedUntilASizeTheHostTakes) {
  struct Case {
    const char* name;
    uint32_t widthMbs, heightMbs, cropRight;
  };
  const Case cases[] = {
      {"40000 x 40000", 2500, 2500, 0},
      {"wider than 16384", 1025, 30, 0},
      {"taller than 16384", 40, 1025, 0},
      {"the widest code a reader takes", 0xFFFFFFFE, 0xFFFFFFFE, 0},
      {"coded 16400 wide, cropped to 16384", 1025, 30, 8},
  };
  for (const Case& c : cases) {
    Owner owner;
    CMediaSink sink(owner);
    sink.SetSize(640, 368);
    Feed(sink, SpsOfMacroblocks(c.widthMbs, c.heightMbs, c.cropRight));
    Feed(sink, Slice(0x65, 7));
    Feed(sink, Slice(0x41, 0));
    EXPECT_TRUE(owner.frames.empty()) << c.name;
    EXPECT_EQ(sink.DeliveredFrames(), 0u) << c.name;
    Feed(sink, SpsOfMacroblocks(1024, 1024));  // 16384 x 16384, the largest taken
    Feed(sink, Slice(0x65, 7));
    ASSERT_EQ(owner.frames.size(), 1u) << c.name;
    EXPECT_EQ(owner.frames[0].width, 16384) << c.name;
    EXPECT_EQ(owner.frames[0].height, 16384) << c.name;
    EXPECT_EQ(owner.frames[0].kind, 0u) << c.name;
  }
}

TEST(MediaSink, FrameKindsOfSlices) {
  struct Case {
    const char* name;
    std::vector<uint8_t> unit;
    ULONG kind;
  };
  const Case cases[] = {
      {"IDR with an I slice", Slice(0x65, 7), 0},
      {"IDR with slice type 2", Slice(0x65, 2), 0},
      {"IDR with an SI slice", Slice(0x65, 9), 0},
      {"IDR with a P slice", Slice(0x65, 5), 1},
      {"non-IDR with an I slice", Slice(0x41, 7), 1},
      {"non-IDR P slice", Slice(0x41, 0), 1},
      {"truncated IDR", {0x65}, 1},
  };
  for (const Case& c : cases) {
    Owner owner;
    CMediaSink sink(owner);
    Feed(sink, c.unit);
    ASSERT_EQ(owner.frames.size(), 1u) << c.name;
    EXPECT_EQ(owner.frames[0].kind, c.kind) << c.name;
  }
}

TEST(MediaSink, StartCodesAreNotDoubledAndOtherUnitsWaitForTheNextSlice) {
  Owner owner;
  CMediaSink sink(owner);
  const std::vector<uint8_t> sei = {0x06, 0x05, 0x01, 0x80};
  Feed(sink, WithStartCode(sei));
  Feed(sink, sei);
  EXPECT_TRUE(owner.frames.empty());
  Feed(sink, WithStartCode(Slice(0x41, 0)));
  ASSERT_EQ(owner.frames.size(), 1u);
  std::vector<uint8_t> expected = WithStartCode(sei);
  const auto again = WithStartCode(sei);
  expected.insert(expected.end(), again.begin(), again.end());
  const auto slice = WithStartCode(Slice(0x41, 0));
  expected.insert(expected.end(), slice.begin(), slice.end());
  EXPECT_EQ(owner.frames[0].data, expected);
}

TEST(MediaSink, TheBufferGrowsByMegabytesUpToFiveAndDropsBeyond) {
  const size_t mb = CMediaSink::kStep;
  {
    Owner owner;
    CMediaSink sink(owner);
    sink.Prefill(mb, mb);
    std::vector<uint8_t> unit(3 * mb, 0x11);
    unit[0] = 0x06;  // SEI: stays in the buffer
    EXPECT_EQ(Feed(sink, unit), 0);
    EXPECT_EQ(sink.Capacity(), 5 * mb);
    EXPECT_EQ(sink.Fill(), 4 * mb + 4);
  }
  {
    Owner owner;
    CMediaSink sink(owner);
    sink.Prefill(mb, mb);
    std::vector<uint8_t> unit(5 * mb, 0x11);
    unit[0] = 0x65;
    EXPECT_EQ(Feed(sink, unit), 1);
    EXPECT_EQ(sink.Fill(), 0u);
    EXPECT_EQ(sink.Capacity(), mb);
    EXPECT_TRUE(owner.frames.empty());
  }
  {
    // A unit that fits exactly but needs its start code: room for the four bytes too.
    Owner owner;
    CMediaSink sink(owner);
    sink.Prefill(mb, mb - 100);
    std::vector<uint8_t> unit(100, 0x11);
    unit[0] = 0x06;
    EXPECT_EQ(Feed(sink, unit), 0);
    EXPECT_EQ(sink.Capacity(), 2 * mb);
    EXPECT_EQ(sink.Fill(), mb + 4);
  }
}

TEST(MediaSink, AudioBlocksTheirRateAndStatusNumbers) {
  Owner owner;
  CMediaSink sink(owner);
  const uint8_t block[160] = {1, 2, 3};
  EXPECT_EQ(sink.OnMediaEvent(1, kMediaData, block, sizeof block), 0);
  ASSERT_EQ(owner.frames.size(), 1u);
  EXPECT_EQ(owner.frames[0].codec, static_cast<CODEC_TYPE>(0x700));
  EXPECT_EQ(owner.frames[0].kind, 3u);
  EXPECT_EQ(owner.frames[0].data.size(), sizeof block);
  const char sdp[] = "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/16000\r\n";
  sink.OnMediaEvent(1, kMediaReady, sdp, sizeof sdp);
  EXPECT_EQ(sink.SampleRate(), 16000);
  sink.OnMediaEvent(1, kMediaReady, nullptr, 0);  // no text: the rate stays
  EXPECT_EQ(sink.SampleRate(), 16000);
  const char other[] = "a=rtpmap:0 PCMU/48000";
  sink.OnMediaEvent(1, kMediaReady, other, sizeof other);
  EXPECT_EQ(sink.SampleRate(), 8000);
  EXPECT_EQ(owner.audioReady, 3);
  sink.OnMediaEvent(0, kMediaReady, nullptr, 0);
  EXPECT_EQ(owner.videoReady, 1);
  const int32_t status = kMediaStatusEnded;
  sink.OnMediaEvent(0, kMediaStatus, &status, sizeof status);
  sink.OnMediaEvent(0, kMediaStatus, nullptr, 4);
  EXPECT_EQ(owner.statuses, std::vector<int32_t>{kMediaStatusEnded});
}
