// The snapshot and display codecs: the fixed-point colour conversion, the BMP header and writer,
// and the JPEG encoder, whose files libavcodec must decode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "bmp_writer.h"
#include "jpeg_encoder.h"
#include "media_frames.h"
#include "yuv_to_rgb.h"

namespace videorecv {
namespace {

TEST(YuvToRgb, PixelTable) {
  struct Case {
    uint8_t y, u, v;
    RgbPixel want;
  };
  // Reference values of the fixed-point formula; the (100, 129, 127) row tells truncation toward
  // zero from flooring, the (0, 0, 0) row the saturation of Y - 16 at 0.
  const Case cases[] = {
      {16, 128, 128, {0, 0, 0}},      {235, 128, 128, {255, 255, 255}},
      {0, 0, 0, {0, 154, 0}},         {255, 255, 255, {255, 127, 255}},
      {81, 90, 240, {254, 0, 0}},     {145, 54, 34, {0, 255, 1}},
      {41, 240, 110, {1, 0, 255}},    {128, 128, 128, {130, 130, 130}},
      {100, 129, 127, {97, 98, 100}}, {200, 100, 160, {255, 199, 159}},
  };
  for (const Case& c : cases) {
    const RgbPixel p = ConvertYuvPixel(c.y, c.u, c.v);
    EXPECT_EQ(p.r, c.want.r) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    EXPECT_EQ(p.g, c.want.g) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    EXPECT_EQ(p.b, c.want.b) << int(c.y) << "," << int(c.u) << "," << int(c.v);
  }
}

// A 4 x 2 picture: two chroma samples, each serving a 2 x 2 block.
TEST(YuvToRgb, FormatsAndChromaBlocks) {
  const uint8_t y[8] = {81, 81, 235, 235, 81, 16, 235, 100};
  const uint8_t u[2] = {90, 129};
  const uint8_t v[2] = {240, 127};
  struct Case {
    PixelFormat format;
    std::vector<uint8_t> firstRow;  // the 4 pixels of the top row
  };
  const RgbPixel white = ConvertYuvPixel(235, 129, 127);  // the second block's chroma
  ASSERT_EQ(white.r, 254);
  ASSERT_EQ(white.g, 255);
  ASSERT_EQ(white.b, 255);
  const Case cases[] = {
      {PixelFormat::kRgb32, {0, 0, 254, 0, 0, 0, 254, 0, 255, 255, 254, 0, 255, 255, 254, 0}},
      {PixelFormat::kRgb24, {0, 0, 254, 0, 0, 254, 255, 255, 254, 255, 255, 254}},
      // 565: red 254 >> 3 = 31 -> 0xF800; white-ish 0xF800 | 0x07E0 | 0x1F = 0xFFFF.
      {PixelFormat::kRgb565, {0x00, 0xF8, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF}},
      // 555: red -> 0x7C00; white-ish 0x7FFF.
      {PixelFormat::kRgb555, {0x00, 0x7C, 0x00, 0x7C, 0xFF, 0x7F, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    const size_t bpp = BytesPerPixel(c.format);
    const size_t pitch = 4 * bpp + 3;  // a pitch wider than the row is honoured
    std::vector<uint8_t> out(pitch * 2, 0xEE);
    ASSERT_TRUE(ConvertI420(y, u, v, 4, 2, c.format, out.data(), pitch));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4 * bpp), c.firstRow)
        << int(c.format);
    EXPECT_EQ(out[4 * bpp], 0xEE) << "bytes past the row stay";
    // Second row: pixel 1 is Y 16 under the red block's chroma.
    const RgbPixel black = ConvertYuvPixel(16, 90, 240);
    if (c.format == PixelFormat::kRgb32) {
      EXPECT_EQ(out[pitch + 4 + 2], black.r);
      EXPECT_EQ(out[pitch + 4 + 1], black.g);
    }
  }
}

TEST(YuvToRgb, RefusesAndStaysInsidePlanes) {
  std::vector<uint8_t> out(64 * 4);
  const uint8_t plane[16] = {};
  EXPECT_FALSE(ConvertI420(plane, plane, plane, 2, 2, PixelFormat::kUnknown, out.data(), 8));
  EXPECT_FALSE(ConvertI420(plane, plane, plane, 0, 2, PixelFormat::kRgb32, out.data(), 8));
  EXPECT_FALSE(ConvertI420(plane, plane, plane, 2, 2, PixelFormat::kRgb32, out.data(), 7));
  // Odd sizes: planes allocated exactly (3 x 3 luma, 1 x 1 chroma) so that ASan sees any overrun.
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{3, 3}, Size{1, 1}, Size{5, 2}, Size{2, 7}}) {
    std::vector<uint8_t> y(static_cast<size_t>(s.w * s.h), 100);
    std::vector<uint8_t> c(static_cast<size_t>((s.w / 2) * (s.h / 2)), 140);
    if (c.empty()) c.reserve(1);
    std::vector<uint8_t> dst(static_cast<size_t>(s.w * s.h * 4));
    EXPECT_TRUE(ConvertI420(y.data(), c.data(), c.data(), s.w, s.h, PixelFormat::kRgb32,
                            dst.data(), static_cast<size_t>(s.w * 4)))
        << s.w << "x" << s.h;
  }
}

using test::TempPath;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

TEST(BmpWriter, HeaderOf704x576) {
  EXPECT_EQ(BmpImageSize(704, 576), 1622016u);
  const auto h = BuildBmpHeader(704, 576);
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)[0], 'B');
  EXPECT_EQ((*h)[1], 'M');
  EXPECT_EQ(Le32(&(*h)[2]), 54u + 1622016u);
  EXPECT_EQ(Le32(&(*h)[6]), 0u);
  EXPECT_EQ(Le32(&(*h)[10]), 54u);
  EXPECT_EQ(Le32(&(*h)[14]), 40u);
  EXPECT_EQ(Le32(&(*h)[18]), 704u);
  EXPECT_EQ(Le32(&(*h)[22]), 576u);
  EXPECT_EQ((*h)[26] | (*h)[27] << 8, 1);
  EXPECT_EQ((*h)[28] | (*h)[29] << 8, 32);
  EXPECT_EQ(Le32(&(*h)[30]), 0u);
  EXPECT_EQ(Le32(&(*h)[34]), 1622016u);
  for (size_t i = 38; i < 54; ++i) EXPECT_EQ((*h)[i], 0) << i;
  // A picture whose file would not fit the 32-bit size field is refused.
  EXPECT_FALSE(BuildBmpHeader(40000, 40000));
}

TEST(BmpWriter, TruncatesALongerExistingFile) {
  const std::string path = TempPath("bmp_truncate.bmp");
  {
    std::ofstream old(path, std::ios::binary);
    old << std::string(4 * 1000 * 1000, 'x');
  }
  const std::vector<uint8_t> pixels(BmpImageSize(704, 576), 0x42);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(WriteBmp(fd, 704, 576, pixels));
  EXPECT_FALSE(WriteBmp(fd, 704, 576, std::span(pixels).first(100))) << "short pixel data";
  ::close(fd);
  EXPECT_EQ(std::filesystem::file_size(path), 54u + 1622016u);
  std::filesystem::remove(path);
}

TEST(JpegEncoder, AdjustedTablesForOffset7) {
  const JpegQuantTables t = AdjustedQuantTables(7);
  const std::array<uint8_t, 64> lum = {
      16, 11, 19, 21, 12, 17, 16, 21, 13, 14, 18,  17, 23, 19, 24,  40, 26, 24, 22, 22, 24, 42,
      36, 30, 22, 40, 58, 44, 54, 60, 50, 44, 56,  48, 64, 72, 92,  78, 64, 68, 80, 62, 66, 50,
      80, 102, 74, 80, 88, 98, 96, 104, 96, 62, 70, 106, 114, 112, 100, 120, 92, 94, 96, 92};
  std::array<uint8_t, 64> chrom{};
  const uint8_t head[15] = {10, 25, 25, 31, 14, 31, 40, 33, 33, 40, 92, 73, 63, 73, 92};
  for (size_t i = 0; i < 64; ++i) chrom[i] = i < 15 ? head[i] : 92;
  EXPECT_EQ(t.luminance, lum);
  EXPECT_EQ(t.chrominance, chrom);
  // An offset that would drive entries to 0 or below keeps them at 1.
  const JpegQuantTables big = AdjustedQuantTables(200);
  for (uint8_t e : big.chrominance) EXPECT_GE(e, 1);
  for (uint8_t e : big.luminance) EXPECT_GE(e, 1);
}

// 24-bit rows, bottom first, padded to 4 bytes; colour(x, y) with y counted from the top.
template <typename F>
std::vector<uint8_t> MakePixels(uint32_t w, uint32_t h, F colour) {
  const size_t rowBytes = (w * 3 + 3) / 4 * 4;
  std::vector<uint8_t> px(rowBytes * h, 0);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = px.data() + (h - 1 - y) * rowBytes;
    for (uint32_t x = 0; x < w; ++x) {
      const RgbPixel c = colour(x, y);
      row[x * 3] = c.b;
      row[x * 3 + 1] = c.g;
      row[x * 3 + 2] = c.r;
    }
  }
  return px;
}

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> luma;  // width x height, top row first
};

Decoded DecodeJpeg(const std::vector<uint8_t>& bytes) {
  Decoded d;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  if (!codec) return d;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> padded(bytes);
  padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  pkt->data = padded.data();
  pkt->size = static_cast<int>(bytes.size());
  if (avcodec_open2(ctx, codec, nullptr) == 0 && avcodec_send_packet(ctx, pkt) == 0 &&
      avcodec_receive_frame(ctx, frame) == 0) {
    d.width = frame->width;
    d.height = frame->height;
    for (int y = 0; y < frame->height; ++y) {
      const uint8_t* row = frame->data[0] + y * frame->linesize[0];
      d.luma.insert(d.luma.end(), row, row + frame->width);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return d;
}

size_t FindMarker(const std::vector<uint8_t>& b, uint8_t marker) {
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == marker) return i;
  }
  return std::string::npos;
}

TEST(JpegEncoder, SegmentsInOrder) {
  CJpegEncoder enc;
  const auto px = MakePixels(16, 8, [](uint32_t, uint32_t) { return RgbPixel{10, 20, 30}; });
  const std::vector<uint8_t> b = enc.EncodeToBytes(16, 8, px, 7);
  ASSERT_GT(b.size(), 2 + 69 * 2 + 420 + 19 + 14u);
  const std::vector<uint8_t> soi(b.begin(), b.begin() + 2);
  EXPECT_EQ(soi, (std::vector<uint8_t>{0xFF, 0xD8}));
  // SOI, DQT 0, DQT 1, DHT, SOF0, SOS at fixed offsets: no JFIF segment.
  const size_t dqt0 = 2, dqt1 = dqt0 + 69, dht = dqt1 + 69, sof = dht + 420, sos = sof + 19;
  EXPECT_EQ(b[dqt0 + 1], 0xDB);
  EXPECT_EQ(b[dqt0 + 4], 0);
  EXPECT_EQ(b[dqt1 + 1], 0xDB);
  EXPECT_EQ(b[dqt1 + 4], 1);
  EXPECT_EQ(b[dht + 1], 0xC4);
  EXPECT_EQ(b[dht + 2] << 8 | b[dht + 3], 418);
  const std::vector<uint8_t> dhtClasses = {b[dht + 4], b[dht + 4 + 17 + 12],
                                           b[dht + 4 + 17 + 12 + 17 + 162],
                                           b[dht + 4 + 17 + 12 + 17 + 162 + 17 + 12]};
  EXPECT_EQ(dhtClasses, (std::vector<uint8_t>{0x00, 0x10, 0x01, 0x11}));
  const std::vector<uint8_t> sof0(b.begin() + sof, b.begin() + sos);
  EXPECT_EQ(sof0, (std::vector<uint8_t>{0xFF, 0xC0, 0, 17, 8, 0, 8, 0, 16, 3, 1, 0x11, 0, 2, 0x11,
                                        1, 3, 0x11, 1}));
  const std::vector<uint8_t> sosSeg(b.begin() + sos, b.begin() + sos + 14);
  EXPECT_EQ(sosSeg, (std::vector<uint8_t>{0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63,
                                          0}));
  EXPECT_EQ(b[b.size() - 2], 0xFF);
  EXPECT_EQ(b.back(), 0xD9);
  // In the entropy-coded data every 0xFF is followed by a stuffed 0x00.
  for (size_t i = sos + 14; i + 2 < b.size(); ++i) {
    if (b[i] == 0xFF) {
      EXPECT_EQ(b[i + 1], 0x00) << i;
    }
  }
}

TEST(JpegEncoder, DecodesWithDeclaredSizes) {
  struct Case {
    uint32_t w, h;
  };
  // 352 x 240 is a whole number of blocks; 350 x 238 is padded to it but declared as itself.
  for (const Case c : {Case{352, 240}, Case{350, 238}, Case{8, 8}, Case{1, 1}}) {
    // A horizontal grey ramp over a vertical one: smooth, so the decoded luma stays close.
    const auto colour = [&](uint32_t x, uint32_t y) {
      const uint8_t v = static_cast<uint8_t>((x * 255 / c.w + y * 255 / c.h) / 2);
      return RgbPixel{v, v, v};
    };
    const auto px = MakePixels(c.w, c.h, colour);
    CJpegEncoder enc;
    const std::vector<uint8_t> b = enc.EncodeToBytes(c.w, c.h, px, 7);
    const size_t sof = FindMarker(b, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    EXPECT_EQ(uint32_t(b[sof + 5] << 8 | b[sof + 6]), c.h);
    EXPECT_EQ(uint32_t(b[sof + 7] << 8 | b[sof + 8]), c.w);
    const Decoded d = DecodeJpeg(b);
    ASSERT_EQ(d.width, int(c.w));
    ASSERT_EQ(d.height, int(c.h));
    // Blocks that reach into the black padding ring at the edge; the whole blocks stay close.
    int worst = 0;
    double total = 0;
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x) {
        const int err = std::abs(int(d.luma[y * c.w + x]) - colour(x, y).r);
        total += err;
        if (x < c.w / 8 * 8 && y < c.h / 8 * 8) worst = std::max(worst, err);
      }
    }
    EXPECT_LE(worst, 12) << c.w << "x" << c.h << ": the top row must come first, not flipped";
    EXPECT_LE(total / (c.w * c.h), 4.0) << c.w << "x" << c.h;
  }
}

TEST(JpegEncoder, RefusesBadPicturesAndTruncatesFiles) {
  CJpegEncoder enc;
  const std::vector<uint8_t> px(16 * 3 * 16, 0);
  EXPECT_TRUE(enc.EncodeToBytes(0, 16, px, 7).empty());
  EXPECT_TRUE(enc.EncodeToBytes(65536, 1, std::vector<uint8_t>(65536 * 3 + 4), 7).empty());
  EXPECT_TRUE(enc.EncodeToBytes(16, 17, px, 7).empty()) << "pixels shorter than the rows";
  const std::string path = TempPath("shot.jpg");
  {
    std::ofstream old(path, std::ios::binary);
    old << std::string(100000, 'x');
  }
  ASSERT_TRUE(enc.Encode(path, 16, 16, px, 7));
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(file, enc.EncodeToBytes(16, 16, px, 7));
  EXPECT_FALSE(enc.Encode(TempPath("no_such_dir") + "/shot.jpg", 16, 16, px, 7));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace videorecv
