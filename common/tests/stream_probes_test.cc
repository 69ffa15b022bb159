/*
 * Checks the probes that read picture type, size and rate from MPEG-4, JPEG and H.263 headers, and
 * the one that finds where a JPEG in a stream part ends. Input comes from two sources: frames
 * encoded at a known size, and headers built by hand for modes and damage. The hand-built cases
 * mostly start from a header shown to be accepted and change one thing, so a refusal points at
 * that change. Outputs are preset to values such as -1 or -7, which shows whether a failing probe
 * wrote to them. Further tests cut streams byte by byte, or run the MPEG-4 probe on several
 * threads at once.
 */
#include "common/stream_probes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "bit_writer.h"
#include "ffmpeg_fixture.h"
#include "test_bytes.h"

using namespace netdev;
using namespace netdev::test;

// ---------------------------------------------------------------- MPEG-4 VOP type

TEST(GetMpeg4VopType, ReadsTheFirstIntraOrPredictedVop) {
  // The type is the top two bits of the byte after 00 00 01 B6: 0x58 is 01 (predicted), 0x30 is 00
  // (intra), 0xB0 is 10 (bidirectional) and 0xC0 is 11 (sprite). The last two kinds are passed
  // over and the search goes on to the next start code.
  struct Case {
    const char* name;
    Bytes data;
    // 0 for intra, 1 for predicted, -1 when neither is found.
    int expected;
  } cases[] = {
      {"predicted", {0x00, 0x00, 0x01, 0xB6, 0x58, 0x11}, 1},
      {"intra", {0x00, 0x00, 0x01, 0xB6, 0x30}, 0},
      {"bidirectional then intra", {0x00, 0x00, 0x01, 0xB6, 0xB0, 0x22, 0x00, 0x00, 0x01, 0xB6, 0x10}, 0},
      {"sprite then predicted", {0x00, 0x00, 0x01, 0xB6, 0xC0, 0x00, 0x00, 0x01, 0xB6, 0x40}, 1},
      {"other start codes first", {0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01, 0xB6, 0x40}, 1},
      {"only bidirectional", {0x00, 0x00, 0x01, 0xB6, 0x80}, -1},
      {"code without the byte after it", {0x12, 0x00, 0x00, 0x01, 0xB6}, -1},
      {"no start code", {0x00, 0x00, 0x02, 0xB6, 0x40}, -1},
      {"empty", {}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(GetMpeg4VopType(c.data), c.expected) << c.name;
}

TEST(GetMpeg4VopType, TellsIntraFromPredictedFramesOfAnEncoder) {
  // An intra distance of 10 over three frames makes the first frame the only intra one.
  const Bytes stream = Encode(352, 288, "25", 3, {"-c:v", "mpeg4", "-g", "10"}, "m4v");
  const std::vector<size_t> vops = FindAll(stream, Bytes{0x00, 0x00, 0x01, 0xB6});
  // Must stop the test on failure, because vops[1] and vops[2] are used below.
  ASSERT_EQ(vops.size(), 3u);
  EXPECT_EQ(GetMpeg4VopType(stream), 0);  // headers and the first (intra) frame
  // The span starts at the second frame's start code, so the intra frame before it is out of sight
  // and the first code found decides.
  EXPECT_EQ(GetMpeg4VopType(std::span(stream).subspan(vops[1])), 1);
  EXPECT_EQ(GetMpeg4VopType(std::span(stream).subspan(vops[2])), 1);
}

// ---------------------------------------------------------------- JPEG

TEST(GetJpegImageSize, FindsTheFrameSizeInEncodedJpegs) {
  // The pixel formats change the sampling factors in the frame header, and 33 x 17 is no multiple
  // of the 8 x 8 block; the probe must still report the picture's own size, not a padded one.
  struct Case {
    int width, height;
    const char* pixelFormat;
  } cases[] = {{640, 480, "yuvj420p"}, {1920, 1080, "yuvj422p"}, {33, 17, "yuvj444p"}, {8, 8, "yuvj420p"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const Bytes jpeg = Encode(c.width, c.height, "25", 1, {"-c:v", "mjpeg", "-pix_fmt", c.pixelFormat}, "mjpeg");
    int segment = 0, width = 0, height = 0;
    ASSERT_EQ(GetJpegImageSize(jpeg, &segment, &width, &height), 0);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    // The segment output is the frame header's length field: 2 bytes for the length, 1 for
    // precision, 4 for height and width and 1 for the component count make 8, and each component
    // adds 3, giving 17.
    EXPECT_EQ(segment, 8 + 3 * 3);  // three components
  }
}

namespace {

// SOI, APP0, DQT, SOF0 of a 320 x 240 three-component frame, SOS.
Bytes SmallJpeg() {
  // A segment's length counts its own two bytes but not the marker: 0x0010 is 16, and the array
  // holds 18 bytes.
  Bytes app0 = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  Bytes dqt = {0xFF, 0xDB, 0x00, 0x43, 0x00};
  // Length 0x43 is 67: two length bytes, one table byte and the 64 entries added here.
  dqt.resize(dqt.size() + 64, 0x10);
  // Height comes before width: 0x00F0 is 240 and 0x0140 is 320. They sit at offsets 5 to 8 from
  // the marker, which the malformed variants below rely on.
  Bytes sof0 = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0xF0, 0x01, 0x40, 0x03,
                0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
  // Two bytes of scan data follow the 12-byte header and there is no end marker, so a size found
  // in this picture does not depend on one.
  Bytes sos = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00, 0x12, 0x34};
  return Cat({{0xFF, 0xD8}, app0, dqt, sof0, sos});
}

}  // namespace

// The probe has to step by the lengths: from offset 2 past 18 bytes of APP0 to 20, then past 69
// bytes of DQT to the start of frame at 89.
TEST(GetJpegImageSize, WalksPastSegmentsBeforeTheStartOfFrame) {
  const Bytes jpeg = SmallJpeg();
  int segment = 0, width = 0, height = 0;
  ASSERT_EQ(GetJpegImageSize(jpeg, &segment, &width, &height), 0);
  EXPECT_EQ(segment, 17);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
}

TEST(GetJpegImageSize, RefusesMalformedAndTruncatedFrames) {
  const Bytes good = SmallJpeg();
  // Using at() makes a missing marker throw here; the offset is used for writes below.
  const size_t sofAt = FindAll(good, Bytes{0xFF, 0xC0}).at(0);
  Bytes shortSof = good;
  shortSof[sofAt + 3] = 0x07;  // SOF0 length 7: too short for the fields it must carry
  Bytes zeroLength = good;
  // APP0 starts at offset 2, so bytes 4 and 5 are its length. Since the length includes its own
  // two bytes, 0 and 1 are both impossible values.
  zeroLength[5] = 0x00;  // APP0 length 0
  Bytes oneLength = good;
  oneLength[5] = 0x01;
  Bytes hugeLength = good;
  hugeLength[4] = 0xFF;  // APP0 length 0xFF10 runs past the end
  Bytes noFF = good;
  // The DQT length still leads exactly to this byte, so the walk arrives at 0xFE where a marker
  // must begin.
  noFF[sofAt] = 0xFE;
  Bytes huge = good;  // a frame header saying 65535 x 65535
  // Sets both bytes of the height and both of the width.
  huge[sofAt + 5] = huge[sofAt + 6] = huge[sofAt + 7] = huge[sofAt + 8] = 0xFF;
  Bytes zeroWidth = good;
  zeroWidth[sofAt + 7] = zeroWidth[sofAt + 8] = 0x00;
  struct Case {
    const char* name;
    Bytes data;
    // Set only for the two rows whose frame header is intact but gives an unacceptable size.
    // JpegFrameSizeRefused must tell these apart from a missing, cut or damaged header.
    bool sizeRefused = false;  // a frame header is there, and its size is the refusal
  } cases[] = {
      {"empty", {}},
      {"65535 x 65535 picture", huge, true},
      {"zero width", zeroWidth, true},
      {"start of image without the FF", {0xD8, 0xFF, 0xC0, 0x00, 0x11}},
      {"start of image only", {0xFF, 0xD8}},
      {"a lone FF", {0xFF}},
      {"marker without length", {0xFF, 0xD8, 0xFF, 0xE0}},
      {"marker with half a length", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}},
      {"segment length 0", zeroLength},
      {"segment length 1", oneLength},
      {"segment length past the end", hugeLength},
      {"start of frame of length 7", shortSof},
      {"no FF where the next marker belongs", noFF},
      {"cut inside the start of frame", Prefix(good, sofAt + 10)},
      {"cut just before the start of frame ends", Prefix(good, sofAt + 2 + 16)},
      {"progressive frame only", {0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x08, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01}},
  };
  for (const Case& c : cases) {
    // A preset that no row expects from the probe: finding -7 afterwards proves that a refusal
    // leaves the outputs untouched.
    int segment = -7, width = -7, height = -7;
    EXPECT_EQ(GetJpegImageSize(c.data, &segment, &width, &height), -1) << c.name;
    EXPECT_EQ(width, -7) << c.name;
    EXPECT_EQ(height, -7) << c.name;
    EXPECT_EQ(segment, -7) << c.name;
    EXPECT_EQ(JpegFrameSizeRefused(c.data), c.sizeRefused) << c.name;
  }
  // Two marker bytes and all 17 segment bytes are enough, one byte more than the last cut row
  // above. The call also shows that the output pointers may be null.
  EXPECT_EQ(GetJpegImageSize(Prefix(good, sofAt + 2 + 17), nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(JpegFrameSizeRefused(good));
}

TEST(GetJpegImageSize, EveryPrefixOfARealFrameIsSafeAndFoundOnceTheHeaderIsIn) {
  const Bytes jpeg = Encode(176, 144, "25", 1, {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}, "mjpeg");
  ASSERT_FALSE(jpeg.empty());
  bool found = false;
  for (size_t n = 0; n <= jpeg.size(); ++n) {
    // The prefix is a buffer of its own and not a view of the whole frame, so the bytes after the
    // cut are not behind it for the probe to read.
    const Bytes part = Prefix(jpeg, n);
    int segment, width = 0, height = 0;
    const int r = GetJpegImageSize(part, &segment, &width, &height);
    // Once a prefix is long enough, a longer one must not fail again.
    if (found) {
      ASSERT_EQ(r, 0) << n;
    }
    if (r == 0) {
      found = true;
      ASSERT_EQ(width, 176);
      ASSERT_EQ(height, 144);
    } else {
      ASSERT_EQ(r, -1) << n;
    }
  }
  // Without this check the loop would also pass if the probe refused every prefix.
  EXPECT_TRUE(found);
}

// ---------------------------------------------------------------- MPEG-4 video object layer

namespace {

// The result is 1 when a header was read, 0 when none was found and -1 when one was refused. The
// expected values in the tables are listed in this field order.
struct Mpeg4Result {
  int result, frameRate, bits, width, height;
  bool operator==(const Mpeg4Result&) const = default;
};

// Lets a failed comparison print the fields by name instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Mpeg4Result& r) {
  return os << "{" << r.result << ", rate " << r.frameRate << ", bits " << r.bits << ", " << r.width << "x"
            << r.height << "}";
}

Mpeg4Result ProbeMpeg4(std::span<const uint8_t> data) {
  // The outputs start at -1, so an expected result can also state that the probe wrote nothing.
  Mpeg4Result r{0, -1, -1, -1, -1};
  r.result = GetMpeg4VideoInfo(data, &r.frameRate, &r.bits, &r.width, &r.height);
  return r;
}

// A video object layer header with the fields the tests vary.
struct Vol {
  // The defaults together make a version 1 rectangular layer of 352 x 288 at resolution 25, which
  // the probe accepts; a test changes only the fields it is about.
  uint32_t objectType = 1;
  uint32_t verid = 0;  // 0: no object layer identifier (version 1)
  uint32_t aspect = 1;
  bool controlParameters = false;
  bool vbv = false;
  // 0 is rectangular, 1 binary, 2 binary only, 3 grayscale. It decides which of the later fields
  // Build writes.
  uint32_t shape = 0;
  uint32_t resolution = 25;
  bool fixedRate = false;
  // Has to be set together with fixedRate and must match the resolution, because the probe works
  // out the width of this field for itself: 16 needs 4 bits, 30000 needs 15.
  unsigned fixedIncrementBits = 0;  // how many bits the writer uses for the fixed increment
  uint32_t width = 352, height = 288;
  uint32_t sprite = 0;
  bool not8Bit = false;
  bool quantType = false;
  bool intraMatrix = false;
  // The flag in the stream is a disable bit, so the plain header carries a 1 here; clearing it
  // announces complexity estimation.
  bool complexityDisabled = true;
  bool dataPartitioned = false;
  bool newpred = false;
  bool scalability = false;

  // Writes the layer header bit by bit in stream order. Fields have no tags, so one field too many
  // or of the wrong width shifts everything after it, and the order and conditions here must
  // follow the MPEG-4 syntax.
  Bytes Build() const {
    BitWriter w;
    w.Put(0x00000120, 32).Put(0, 1).Put(objectType, 8);
    if (verid) w.Put(1, 1).Put(verid, 4).Put(1, 3);
    else w.Put(0, 1);
    // A layer without an identifier counts as version 1; several later fields exist, or change
    // their width, only in other versions.
    const uint32_t v = verid ? verid : 1;
    w.Put(aspect, 4);
    if (aspect == 15) w.Put(12, 8).Put(11, 8);
    w.Put(controlParameters, 1);
    if (controlParameters) {
      w.Put(1, 2).Put(1, 1).Put(vbv, 1);
      // The single 1 bits between the long fields are marker bits, which the syntax puts there so
      // that long runs of zeros cannot imitate a start code.
      if (vbv) w.Put(0x7FFF, 15).Put(1, 1).Put(0x7FFF, 15).Put(1, 1).Put(0x7FFF, 15).Put(1, 1).Put(7, 3)
          .Put(0x7FF, 11).Put(1, 1).Put(0x7FFF, 15).Put(1, 1);
    }
    w.Put(shape, 2);
    if (shape == 3 && v != 1) w.Put(0, 4);
    w.Put(1, 1).Put(resolution, 16).Put(1, 1).Put(fixedRate, 1);
    if (fixedRate) w.Put(1, fixedIncrementBits);
    if (shape != 2) {
      // Only a rectangular layer carries a size, which is why the rows with binary shapes expect
      // success with 0 x 0.
      if (shape == 0) w.Put(1, 1).Put(width, 13).Put(1, 1).Put(height, 13).Put(1, 1);
      // The sprite field is one bit wide in version 1 and two in later ones, so the value 2 needs
      // a verid.
      w.Put(0, 1).Put(1, 1).Put(sprite, v == 1 ? 1 : 2);
      if (v != 1 && shape != 0) w.Put(1, 1);
      w.Put(not8Bit, 1);
      if (not8Bit) w.Put(5, 4).Put(10, 4);
      if (shape == 3) w.Put(0, 3);
      w.Put(quantType, 1);
      if (quantType) {
        w.Put(intraMatrix, 1);
        if (intraMatrix) {
          for (int i = 0; i < 10; ++i) w.Put(16 + i, 8);
          // A zero ends the matrix after ten of its 64 values. A reader that took 64 bytes
          // regardless would read the fields behind it from the wrong place.
          w.Put(0, 8);  // ends the matrix early
        }
        w.Put(0, 1);
      }
      if (v != 1) w.Put(0, 1);
      w.Put(complexityDisabled, 1).Put(1, 1).Put(dataPartitioned, 1);
      if (dataPartitioned) w.Put(1, 1);
      if (v != 1) w.Put(newpred, 1).Put(0, 1);
      w.Put(scalability, 1);
    } else {
      if (v != 1) w.Put(scalability, 1);
      w.Put(0, 1);
    }
    // The stuffing is a 0 followed by 1 bits, and it puts eight more bits behind the last field.
    w.Put(0, 1).Put(0x7F, 7);  // next_start_code stuffing
    return w.Bytes();
  }
};

const Bytes kVisualObjectSequence = {0x00, 0x00, 0x01, 0xB0, 0x01};
const Bytes kVisualObject = {0x00, 0x00, 0x01, 0xB5, 0x09};  // no identifier, type 1 (video), no signal type
const Bytes kVideoObject = {0x00, 0x00, 0x01, 0x00};

// Puts the layer where a full stream has it, after the sequence, visual object and video object
// headers, so the probe has to pass those first.
Bytes WithHeaders(const Vol& vol) { return Cat({kVisualObjectSequence, kVisualObject, kVideoObject, vol.Build()}); }

}  // namespace

TEST(GetMpeg4VideoInfo, ReadsSizeAndRateFromEncodedStreams) {
  // The expected rates fit resolution times 1000/1001, rounded up: 30000 gives 29970.03 and so
  // 29971, 25 gives 24.98 and so 25. The bits are those needed for 0 to resolution - 1, at least
  // one: 25 takes 5, 16 takes 4, 1 takes 1.
  struct Case {
    const char* name;
    int width, height;
    const char* rate;
    std::vector<std::string> options;
    Mpeg4Result expected;
  } cases[] = {
      {"25 fps CIF", 352, 288, "25", {"-c:v", "mpeg4"}, {1, 25, 5, 352, 288}},
      {"30 fps VGA", 640, 480, "30", {"-c:v", "mpeg4"}, {1, 30, 5, 640, 480}},
      {"NTSC rate 1080p", 1920, 1080, "30000/1001", {"-c:v", "mpeg4"}, {1, 29971, 15, 1920, 1080}},
      {"film rate", 320, 240, "24000/1001", {"-c:v", "mpeg4"}, {1, 23977, 15, 320, 240}},
      {"power-of-two rate", 176, 144, "16", {"-c:v", "mpeg4"}, {1, 16, 4, 176, 144}},
      {"one frame per second", 176, 144, "1", {"-c:v", "mpeg4"}, {1, 1, 1, 176, 144}},
      {"MPEG quantisation", 352, 288, "25", {"-c:v", "mpeg4", "-mpeg_quant", "1"}, {1, 25, 5, 352, 288}},
      {"interlaced", 720, 576, "25", {"-c:v", "mpeg4", "-flags", "+ildct+ilme"}, {1, 25, 5, 720, 576}},
      {"data partitioning", 352, 288, "15", {"-c:v", "mpeg4", "-data_partitioning", "1"}, {1, 15, 4, 352, 288}},
      {"Xvid simple profile", 352, 288, "25", {"-c:v", "libxvid", "-bf", "0"}, {1, 25, 5, 352, 288}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = Encode(c.width, c.height, c.rate, 2, c.options, "m4v");
    // An empty stream means that the encoder gave nothing, which would otherwise show up as a
    // wrong probe result.
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(ProbeMpeg4(stream), c.expected);
  }
}

TEST(GetMpeg4VideoInfo, ReadsHandBuiltLayerHeaders) {
  Vol base;
  // The change goes into a copy, so base keeps its defaults and the rows do not affect one
  // another.
  auto with = [&](auto change) { return WithHeaders(Changed(base, change)); };
  struct Case {
    const char* name;
    Bytes data;
    Mpeg4Result expected;
  } cases[] = {
      {"rate 30", with([](Vol& v) { v.resolution = 30; }), {1, 30, 5, 352, 288}},
      {"rate 25", with([](Vol& v) { v.resolution = 25; }), {1, 25, 5, 352, 288}},
      {"rate 30000", with([](Vol& v) { v.resolution = 30000; }), {1, 29971, 15, 352, 288}},
      {"rate 65535", with([](Vol& v) { v.resolution = 65535; }), {1, 65470, 16, 352, 288}},
      {"resolution 0", with([](Vol& v) { v.resolution = 0; }), {1, 0, 1, 352, 288}},
      // A fixed increment takes the bits of 0 .. resolution - 1: 4 for 16, so the size after it
      // is read from the right place.
      {"fixed rate at resolution 16",
       with([](Vol& v) { v.resolution = 16, v.fixedRate = true, v.fixedIncrementBits = 4; }),
       {1, 16, 4, 352, 288}},
      {"fixed rate at resolution 30000",
       with([](Vol& v) { v.resolution = 30000, v.fixedRate = true, v.fixedIncrementBits = 15; }),
       {1, 29971, 15, 352, 288}},
      {"largest size", with([](Vol& v) { v.width = 8191, v.height = 8191; }), {1, 25, 5, 8191, 8191}},
      {"extended pixel aspect", with([](Vol& v) { v.aspect = 15; }), {1, 25, 5, 352, 288}},
      {"control and VBV parameters", with([](Vol& v) { v.controlParameters = v.vbv = true; }), {1, 25, 5, 352, 288}},
      {"version 2 layer", with([](Vol& v) { v.verid = 2; }), {1, 25, 5, 352, 288}},
      {"main object type", with([](Vol& v) { v.objectType = 4; }), {1, 25, 5, 352, 288}},
      {"core object type", with([](Vol& v) { v.objectType = 3; }), {1, 25, 5, 352, 288}},
      {"object type 0", with([](Vol& v) { v.objectType = 0; }), {1, 25, 5, 352, 288}},
      {"not 8 bit", with([](Vol& v) { v.not8Bit = true; }), {1, 25, 5, 352, 288}},
      {"intra matrix", with([](Vol& v) { v.quantType = v.intraMatrix = true; }), {1, 25, 5, 352, 288}},
      {"binary only shape", with([](Vol& v) { v.shape = 2; }), {1, 25, 5, 0, 0}},
      {"binary shape", with([](Vol& v) { v.shape = 1; }), {1, 25, 5, 0, 0}},
      {"layer header alone", base.Build(), {1, 25, 5, 352, 288}},
      {"after a group of VOP header",
       Cat({{0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x00, 0x20}, base.Build()}), {1, 25, 5, 352, 288}},
      {"after user data", Cat({{0x00, 0x00, 0x01, 0xB2, 'a', 'b'}, base.Build()}), {1, 25, 5, 352, 288}},
      {"visual object with identifier and signal type",
       Cat({{0x00, 0x00, 0x01, 0xB5, 0x89, 0x18, 0x00}, base.Build()}), {1, 25, 5, 352, 288}},
  };
  for (const Case& c : cases) EXPECT_EQ(ProbeMpeg4(c.data), c.expected) << c.name;
}

TEST(GetMpeg4VideoInfo, RefusesStreamsOutsideTheSimpleTools) {
  Vol base;
  auto with = [&](auto change) { return WithHeaders(Changed(base, change)); };
  // A refusal is -1 with the outputs left as they were, even where the size had already been
  // passed in the header.
  const Mpeg4Result refused{-1, -1, -1, -1, -1};
  // A zero width or height is refused only in a rectangular layer, since the other shapes succeed
  // with 0 x 0. A VOP ahead of the layer header is refused too, although a good layer follows it.
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"advanced simple object type", with([](Vol& v) { v.objectType = 17; })},
      {"simple scalable object type", with([](Vol& v) { v.objectType = 2; })},
      {"static sprite", with([](Vol& v) { v.sprite = 1; })},
      {"GMC sprite in version 2", with([](Vol& v) { v.verid = 2, v.sprite = 2; })},
      {"complexity estimation", with([](Vol& v) { v.complexityDisabled = false; })},
      {"newpred", with([](Vol& v) { v.verid = 2, v.newpred = true; })},
      {"scalability", with([](Vol& v) { v.scalability = true; })},
      {"grayscale with its own matrices", with([](Vol& v) { v.shape = 3, v.quantType = true; })},
      {"still texture visual object", Cat({{0x00, 0x00, 0x01, 0xB5, 0x02 << 3}, base.Build()})},
      {"VOP before the layer header", Cat({kVisualObject, {0x00, 0x00, 0x01, 0xB6, 0x10}, base.Build()})},
      {"rectangular layer of height 0", with([](Vol& v) { v.height = 0; })},
      {"rectangular layer of width 0", with([](Vol& v) { v.width = 0; })},
  };
  for (const Case& c : cases) EXPECT_EQ(ProbeMpeg4(c.data), refused) << c.name;
}

TEST(GetMpeg4VideoInfo, ReportsNoHeaderWithoutOne) {
  // No header is 0 and not -1: the data is not judged bad, it just holds no layer. The sequence,
  // object and video object headers alone do not count as one.
  const Mpeg4Result none{0, -1, -1, -1, -1};
  EXPECT_EQ(ProbeMpeg4(Bytes{}), none);
  EXPECT_EQ(ProbeMpeg4(Bytes{0x12, 0x34, 0x56}), none);
  EXPECT_EQ(ProbeMpeg4(Cat({kVisualObjectSequence, kVisualObject, kVideoObject})), none);
  EXPECT_EQ(ProbeMpeg4(Bytes{0x00, 0x00, 0x01}), none);
}

TEST(GetMpeg4VideoInfo, ShortVideoHeaderIsFoundWithoutASize) {
  struct Case {
    // The five standard H.263 picture sizes, which the stream names by source formats 1 to 5.
    int width, height;
  } formats[] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
  for (const Case& f : formats) {
    SCOPED_TRACE(f.width);
    const Bytes stream = Encode(f.width, f.height, "25", 1, {"-c:v", "h263"}, "h263");
    // Result 1 therefore does not promise a size: a short header is recognised, and the rate,
    // bits, width and height are all set to 0.
    EXPECT_EQ(ProbeMpeg4(stream), (Mpeg4Result{1, 0, 0, 0, 0}));
  }
  BitWriter reserved;
  // The 22-bit start code, 8 bits of temporal reference and five flag bits come before the three
  // bits of source format.
  reserved.Put(0x20, 22).Put(0, 8).Put(0b10000, 5).Put(6, 3).Put(0, 8);  // source format 6
  EXPECT_EQ(ProbeMpeg4(reserved.Bytes()), (Mpeg4Result{-1, -1, -1, -1, -1}));
}

TEST(GetMpeg4VideoInfo, EveryPrefixOfAStreamIsSafe) {
  const Bytes stream = Encode(352, 288, "25", 1, {"-c:v", "mpeg4"}, "m4v");
  const size_t vopAt = FindAll(stream, Bytes{0x00, 0x00, 0x01, 0xB6}).at(0);
  // Stops at the first VOP because everything the probe reports stands in the headers before it.
  for (size_t n = 0; n <= vopAt; ++n) {
    const Mpeg4Result r = ProbeMpeg4(Prefix(stream, n));
    // Cut before the layer header: nothing found; cut inside it: an error; whole: the size.
    if (r.result == 1) {
      ASSERT_EQ(r, (Mpeg4Result{1, 25, 5, 352, 288})) << n;
    } else {
      ASSERT_TRUE(r.result == 0 || r.result == -1) << n;
    }
  }
  // The loop accepts 0 and -1 at any length, so this line pins down that the complete headers do
  // succeed.
  EXPECT_EQ(ProbeMpeg4(Prefix(stream, vopAt)).result, 1);
  const size_t volAt = FindAll(stream, Bytes{0x00, 0x00, 0x01, 0x20}).at(0);
  // Six bytes are the four of the start code and two of the header, which end well before the
  // width and height.
  EXPECT_EQ(ProbeMpeg4(Prefix(stream, volAt + 6)).result, -1);  // cut inside the layer header
}

TEST(GetMpeg4VideoInfo, DevicesParseAtTheSameTime) {
  Vol cif;
  Vol big;
  big.width = 1920, big.height = 1080, big.resolution = 30000;
  // Both streams are shared by all threads and only read. They differ in rate, bits and size, so
  // values mixed up between two calls would show.
  const Bytes a = WithHeaders(cif), b = WithHeaders(big);
  // The threads only count mismatches; the check is made once, after they have finished.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop variable changes while the thread
    // runs; the rest is captured by reference and outlives the threads through the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Neighbouring threads start on different streams and each alternates, so both are likely
        // to be parsed at the same moment.
        const bool useA = (i + t) % 2 == 0;
        const Mpeg4Result r = ProbeMpeg4(useA ? a : b);
        if (r != (useA ? Mpeg4Result{1, 25, 5, 352, 288} : Mpeg4Result{1, 29971, 15, 1920, 1080})) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------- H.263

namespace {

// Success is 0 here, unlike Mpeg4Result, where it is 1. The type is 1 for an intra picture and 2
// for a predicted one, also one higher than GetMpeg4VopType gives.
struct H263Result {
  int result, type, width, height;
  bool operator==(const H263Result&) const = default;
};

std::ostream& operator<<(std::ostream& os, const H263Result& r) {
  return os << "{" << r.result << ", type " << r.type << ", " << r.width << "x" << r.height << "}";
}

H263Result ProbeH263(std::span<const uint8_t> data) {
  H263Result r{0, -1, -1, -1};
  r.result = GetH263VideoSize(data, &r.type, &r.width, &r.height);
  return r;
}

// Offsets of the byte-aligned picture start codes (22 bits 0x20) in an H.263 stream.
std::vector<size_t> Pictures(const Bytes& s) {
  std::vector<size_t> at;
  // Adding to i instead of subtracting from size() keeps the bound right for streams shorter than
  // two bytes, where the unsigned difference would wrap. The mask 0xFC keeps six bits, which with
  // the 16 zero bits make up the 22.
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80) at.push_back(i);
  return at;
}

}  // namespace

TEST(GetH263VideoSize, ReadsSourceFormatsAndPictureTypes) {
  struct Case {
    const char* name;
    int width, height;
    const char* codec;
  } cases[] = {
      {"sub-QCIF", 128, 96, "h263"},   {"QCIF", 176, 144, "h263"},     {"CIF", 352, 288, "h263"},
      {"4CIF", 704, 576, "h263"},      {"16CIF", 1408, 1152, "h263"},  {"H.263+ CIF", 352, 288, "h263p"},
      {"H.263+ custom VGA", 640, 480, "h263p"}, {"H.263+ custom odd size", 200, 152, "h263p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two frames with an intra distance of 10 give one intra and one predicted picture.
    const Bytes stream = Encode(c.width, c.height, "25", 2, {"-c:v", c.codec, "-g", "10"}, "h263");
    const std::vector<size_t> pictures = Pictures(stream);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(ProbeH263(stream), (H263Result{0, 1, c.width, c.height}));
    // Starting at the second picture shows that the size is read from that picture's own header
    // and not from the first one.
    EXPECT_EQ(ProbeH263(std::span(stream).subspan(pictures[1])), (H263Result{0, 2, c.width, c.height}));
  }
}

TEST(GetH263VideoSize, RefusesOptionalModesAndMalformedHeaders) {
  auto header = [](uint32_t ptype13, uint32_t tail = 0b0100000) {
    BitWriter w;
    // The default tail 0b0100000 holds the quantiser 01000, which is 8, followed by two zero
    // flags.
    w.Put(0x20, 22).Put(0x55, 8).Put(ptype13, 13).Put(tail, 7).Put(0, 8);
    return w.Bytes();
  };
  // PTYPE bits: 1 0, split, camera, freeze, format (3), coding type, UMV, SAC, AP, PB.
  const uint32_t cifIntra = 0b10'000'011'0'0000;
  auto plus = [](uint32_t ufep, uint32_t format, uint32_t optional, uint32_t type, uint32_t cpfmt) {
    BitWriter w;
    // Source format 111 announces the extended PLUSPTYPE header. The three ufep bits then say
    // whether the format and optional modes follow; only with 1 are they written.
    w.Put(0x20, 22).Put(0x55, 8).Put(0b10'000'111, 8).Put(ufep, 3);
    if (ufep == 1) w.Put(format, 3).Put(optional, 15);
    w.Put(type, 3).Put(0b000001, 6).Put(0, 1);
    // The custom size is packed into cpfmt as the width code times 512 plus the height code. The
    // width is (code + 1) * 4 and the height code * 4, so 159 and 120 mean 640 x 480.
    if (ufep == 1 && format == 6) w.Put(2, 4).Put(cpfmt >> 9, 9).Put(1, 1).Put(cpfmt & 0x1FF, 9);
    w.Put(8, 5).Put(0, 1).Put(0, 8);
    return w.Bytes();
  };
  // These three headers must be accepted first: they show that both builders write valid headers,
  // so the refusals below come from the altered bits.
  EXPECT_EQ(ProbeH263(header(cifIntra)), (H263Result{0, 1, 352, 288}));
  EXPECT_EQ(ProbeH263(plus(1, 6, 0b1'000, 1, (159u << 9) | 120)), (H263Result{0, 2, 640, 480}));
  EXPECT_EQ(ProbeH263(plus(1, 2, 0b1'000, 0, 0)), (H263Result{0, 1, 176, 144}));

  const H263Result refused{-1, -1, -1, -1};
  // PTYPE has 13 bits, so its first bit is 1 << 12 and its second 1 << 11; the four lowest bits
  // each switch on one optional mode.
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"not a picture start code", {0x00, 0x00, 0x84, 0x02, 0x0C, 0x00}},
      {"PTYPE first bit 0", header(cifIntra & ~(1u << 12))},
      {"PTYPE second bit 1", header(cifIntra | (1u << 11))},
      {"source format 0", header(0b10'000'000'0'0000)},
      {"unrestricted vectors", header(cifIntra | 0b1000)},
      {"arithmetic coding", header(cifIntra | 0b0100)},
      {"advanced prediction", header(cifIntra | 0b0010)},
      {"PB-frames", header(cifIntra | 0b0001)},
      {"PLUSPTYPE without the format", plus(0, 0, 0, 1, 0)},
      {"PLUSPTYPE unrestricted vectors", plus(1, 3, 0b1'1'000'000'000'1000, 0, 0)},
      {"PLUSPTYPE arithmetic coding", plus(1, 3, 0b1'0'100'000'000'1000, 0, 0)},
      {"PLUSPTYPE B picture", plus(1, 3, 0b1000, 2, 0)},
      {"PLUSPTYPE custom height 0", plus(1, 6, 0b1000, 0, (159u << 9) | 0)},
      {"PLUSPTYPE format 7 in OPPTYPE", plus(1, 7, 0b1000, 0, 0)},
      {"cut before the quantiser", Prefix(header(cifIntra), 4)},
  };
  for (const Case& c : cases) EXPECT_EQ(ProbeH263(c.data), refused) << c.name;
}

TEST(GetH263VideoSize, EveryPrefixOfAPictureIsSafe) {
  for (const char* codec : {"h263", "h263p"}) {
    SCOPED_TRACE(codec);
    const Bytes stream = Encode(352, 288, "25", 1, {"-c:v", codec}, "h263");
    bool found = false;
    // 64 bytes go past the picture header of both codecs, so the picture data after it need not be
    // cut as well.
    for (size_t n = 0; n <= std::min<size_t>(stream.size(), 64); ++n) {
      const H263Result r = ProbeH263(Prefix(stream, n));
      if (found) {
        ASSERT_EQ(r.result, 0) << n;
      }
      if (r.result == 0) {
        found = true;
        // A prefix that succeeds must give the complete answer at once, never a size without the
        // type or the other way round.
        ASSERT_EQ(r, (H263Result{0, 1, 352, 288}));
      } else {
        ASSERT_EQ(r, (H263Result{-1, -1, -1, -1})) << n;
      }
    }
    EXPECT_TRUE(found);
  }
}

// The end of a server-push part that carries a JPEG: a whole picture ends at its end marker, with
// at most line-end and zero bytes after it, which are not the picture's.
TEST(WholeJpegPicture, EndsAtTheEndMarker) {
  struct Case {
    const char* name;
    std::string part;
    std::optional<size_t> picture;  // its length, or nullopt for a damaged part
  };
  // The literals are split because a hex escape takes every hex digit after it: in "\xD8data" the
  // d and the a would be read as part of the number. The picture is 2 + 4 + 2 = 8 bytes long.
  const std::string pic = std::string("\xFF\xD8", 2) + "data" + std::string("\xFF\xD9", 2);
  // Only the end of the part is judged: the marker alone counts as a picture of 2 bytes. With CR
  // LF added the part has 10 bytes and the picture still 8.
  const Case cases[] = {
      {"ends at the marker", pic, pic.size()},
      {"then CR LF", pic + "\r\n", pic.size()},
      {"then a bare LF", pic + "\n", pic.size()},
      {"then zero padding", pic + std::string(100, '\0'), pic.size()},
      {"the marker alone", std::string("\xFF\xD9", 2), 2},
      {"its tail lost", pic.substr(0, pic.size() - 3), std::nullopt},
      {"half a marker", pic.substr(0, pic.size() - 1), std::nullopt},
      {"other bytes after the marker", pic + "junk", std::nullopt},
      {"other bytes between the marker and the line end", pic + "x\r\n", std::nullopt},
      {"the marker's bytes the other way round", std::string("\xD9\xFF", 2), std::nullopt},
      {"one byte", std::string("\xD9", 1), std::nullopt},
      {"only a line end", "\r\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The span only borrows the row's string, which lives until the loop is done with it.
    const std::span<const uint8_t> part(reinterpret_cast<const uint8_t*>(c.part.data()), c.part.size());
    const auto got = netdev::WholeJpegPicture(part);
    // Has to stop the test on a mismatch, because the expected length is read from c.picture
    // below.
    ASSERT_EQ(got.has_value(), c.picture.has_value());
    if (!got) continue;
    // The same address shows that the result is a view of the part itself, shortened at the end
    // and not copied.
    EXPECT_EQ(got->data(), part.data());
    EXPECT_EQ(got->size(), *c.picture);
  }
}
