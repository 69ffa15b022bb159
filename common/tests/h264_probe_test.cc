/*
 * Checks the H.264 size probes against parameter sets built bit by bit, against hand-written units
 * around them, and against streams encoded with libx264. Sps writes a sequence parameter set field
 * by field, and the helpers Probe, ProbeByParser and Read turn the answers into comparable records
 * whose sizes start at -1, so a refusal must also leave the outputs as they were. The tables pair
 * one changed field with the size it should give. The encoded cases then confirm the same
 * arithmetic on real encoder output, where the expected size is known from the encoding options.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bit_writer.h"
#include "common/h264_parser_probe.h"
#include "common/stream_probes.h"
#include "ffmpeg_fixture.h"
#include "test_bytes.h"
#include "platform/sync.h"

using namespace netdev;
using namespace netdev::test;

namespace {

struct SizeResult {
  int result, width, height;
  bool operator==(const SizeResult&) const = default;
};

// GoogleTest prints a mismatch through this operator. It stands in the same namespace as
// SizeResult, because argument-dependent lookup finds it there; without it a failure would show
// raw bytes.
std::ostream& operator<<(std::ostream& os, const SizeResult& r) {
  return os << "{" << r.result << ", " << r.width << "x" << r.height << "}";
}

SizeResult Probe(std::span<const uint8_t> data) {
  // The sizes begin at -1, which no picture can have. Comparing a refusal with {0, -1, -1}
  // therefore also proves that the probe wrote nothing to its outputs.
  SizeResult r{0, -1, -1};
  r.result = GetH264VideoSize(data, &r.width, &r.height);
  return r;
}

SizeResult ProbeByParser(std::span<const uint8_t> data) {
  SizeResult r{0, -1, -1};
  r.result = GetH264SizeByParser(data, &r.width, &r.height);
  return r;
}

// A sequence parameter set with the fields the tests vary.
struct Sps {
  // The defaults describe 1080p: (119 + 1) * 16 = 1920 across, (67 + 1) * 16 = 1088 down, and a
  // crop_bottom of 4 in units of two lines takes off 8, leaving 1080. Changing a default shifts
  // the expected sizes in nearly every table below.
  uint32_t profile = 100;
  uint32_t level = 40;
  uint32_t id = 0;
  uint32_t chromaFormat = 1;
  bool separatePlanes = false;
  bool scalingMatrix = false;
  uint32_t pocType = 0;
  // Written only for picture order count type 1, as the number of offsets that follow it. The
  // tests expect 9 to be read and 256 to be refused.
  uint32_t pocCycle = 2;
  uint32_t refFrames = 4;
  uint32_t widthMbsMinus1 = 119;
  uint32_t heightMapUnitsMinus1 = 67;
  // When false, a map unit spans two macroblock rows, so the same 1088 lines need
  // heightMapUnitsMinus1 = 33: 34 * 2 * 16. The vertical crop unit doubles as well, and
  // crop_bottom 2 then removes the 8 lines that 4 removes in a frame-coded set.
  bool frameMbsOnly = true;
  bool cropping = true;
  uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 4;

  // RBSP bytes after the NAL header, with the stop bit.
  Bytes Rbsp() const {
    BitWriter w;
    w.Put(profile, 8).Put(0, 8).Put(level, 8).Ue(id);
    // Profiles outside the list skip this whole block, so chromaFormat, separatePlanes and
    // scalingMatrix have no effect on them and the crop counts as 4:2:0. Writing the block for
    // such a profile would shift every later field.
    if (CarriesChromaFormat(profile)) {
      w.Ue(chromaFormat);
      // The separate-planes bit exists only in 4:4:4; written for another format it would push all
      // following fields one bit along.
      if (chromaFormat == 3) w.Put(separatePlanes, 1);
      // Both bit depths are 8, coded as 0 above 8, followed by the lossless bypass flag and the
      // flag that announces the scaling lists.
      w.Ue(0).Ue(0).Put(0, 1).Put(scalingMatrix, 1);
      if (scalingMatrix) {
        // 4:4:4 carries twelve lists and the other formats eight. Lists 2, 5, 8 and 11 are marked
        // absent, so a reader has to handle both a list with entries and one that is only a flag.
        for (int i = 0; i < (chromaFormat == 3 ? 12 : 8); ++i) {
          const bool present = i % 3 != 2;
          w.Put(present, 1);
          if (!present) continue;
          const int size = i < 6 ? 16 : 64;
          // Scales are coded as differences from a running value that starts at 8. In a list of
          // 16, fifteen steps of +1 reach 23 and the last step, -8 - 15 = -23, lands on 0. A scale
          // of 0 ends the coding of a list early, so placing it on the last entry makes the reader
          // consume every code and still meet the zero.
          for (int j = 0; j < size; ++j) w.Se(j == size - 1 ? -8 - j : 1);  // ends on a 0 scale
        }
      }
    }
    // The leading zero is the frame number length. Each order count type then has its own fields:
    // type 0 one length, type 1 a flag, two signed offsets and the cycle, type 2 nothing. Types
    // above 2 also write nothing here, which is enough for the tests that expect a refusal.
    w.Ue(0).Ue(pocType);
    if (pocType == 0) w.Ue(2);
    if (pocType == 1) {
      w.Put(0, 1).Se(-3).Se(5).Ue(pocCycle);
      // The offsets run -1, 0, 1 and so on, so negative, zero and positive signed codes all occur
      // once the cycle is 3 or longer.
      for (uint32_t i = 0; i < pocCycle; ++i) w.Se(static_cast<int32_t>(i) - 1);
    }
    w.Ue(refFrames).Put(0, 1).Ue(widthMbsMinus1).Ue(heightMapUnitsMinus1).Put(frameMbsOnly, 1);
    // The macroblock-adaptive flag is present only in field-capable sets, so the crop fields sit
    // one bit later there.
    if (!frameMbsOnly) w.Put(1, 1);
    w.Put(1, 1).Put(cropping, 1);
    if (cropping) w.Ue(cropLeft).Ue(cropRight).Ue(cropTop).Ue(cropBottom);
    w.Put(0, 1);  // no VUI
    return w.Trailing().Bytes();
  }
  // The NAL unit from its header byte on.
  Bytes Unit() const { return Cat({{0x67}, EscapeRbsp(Rbsp())}); }
  // The NAL unit with a 4-byte start code.
  Bytes Nal() const { return Cat({{0x00, 0x00, 0x00, 0x01}, Unit()}); }

  // The profiles of H.264 7.3.2.1.1 whose sets carry the chroma format and the scaling matrices.
  static bool CarriesChromaFormat(uint32_t profile) {
    for (uint32_t p : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135})
      if (p == profile) return true;
    return false;
  }
};

// What ReadH264SequenceParameterSet answers.
struct SpsRead {
  // The sizes are 64-bit because the widest codable set gives 16 * 0xFFFFFFFF = 68719476720, far
  // beyond 32 bits.
  int result;
  int64_t codedWidth, codedHeight, width, height;
  bool operator==(const SpsRead&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SpsRead& r) {
  return os << "{" << r.result << ", coded " << r.codedWidth << "x" << r.codedHeight << ", " << r.width << "x"
            << r.height << "}";
}

SpsRead Read(std::span<const uint8_t> unit) {
  H264PictureSize size;
  // As in Probe, -1 marks a value that was never written, so a unit that is not read must leave
  // all four fields alone.
  size.codedWidth = size.codedHeight = size.width = size.height = -1;
  const int result = ReadH264SequenceParameterSet(unit, &size);
  return {result, size.codedWidth, size.codedHeight, size.width, size.height};
}

// The low five bits of the byte behind the start code give the unit type: 9 here, then 6, 8, 5 and
// 1 below. Start codes of three and four bytes are mixed, so the walk over the units meets both.
const Bytes kAud = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0};
const Bytes kSei = {0x00, 0x00, 0x01, 0x06, 0x05, 0x01, 0xAA, 0x80};
const Bytes kPps = {0x00, 0x00, 0x00, 0x01, 0x68, 0xEE, 0x3C, 0x80};
const Bytes kIdrSlice = {0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
const Bytes kPSlice = {0x00, 0x00, 0x00, 0x01, 0x41, 0x9A, 0x22, 0x11};

}  // namespace

// ---------------------------------------------------------------- the SPS fields

TEST(GetH264VideoSize, AppliesTheCropRuleToHandBuiltParameterSets) {
  Sps base;
  auto with = [&](auto change) { return Changed(base, change).Nal(); };
  // Each size follows from the 1920 x 1088 coded picture. In 4:2:0 a crop_right of 20 gives 1920 -
  // 40 = 1880 and a crop_bottom of 100 gives 1088 - 200 = 888. Field-coded, a crop_bottom of 9
  // takes 9 * 4 = 36 lines and leaves 1052. With crop_left 3 and crop_top 5, 6 columns and 10 + 8
  // lines go, leaving 1914 x 1070.
  struct Case {
    const char* name;
    Bytes data;
    SizeResult expected;
  } cases[] = {
      {"1080p: 120 x 68 macroblocks, crop_bottom 4", base.Nal(), {1, 1920, 1080}},
      {"1080i: 34 map units field-coded, crop_bottom 2",
       with([](Sps& s) { s.frameMbsOnly = false, s.heightMapUnitsMinus1 = 33, s.cropBottom = 2; }),
       {1, 1920, 1080}},
      {"field-coded crop_bottom counts units of four lines, however many",
       with([](Sps& s) { s.frameMbsOnly = false, s.heightMapUnitsMinus1 = 33, s.cropBottom = 9; }),
       {1, 1920, 1052}},
      {"crop_right", with([](Sps& s) { s.widthMbsMinus1 = 85, s.cropRight = 5, s.cropBottom = 0; }), {1, 1366, 1088}},
      {"crop_right above 7", with([](Sps& s) { s.cropRight = 20; }), {1, 1880, 1080}},
      {"crop_bottom above 7", with([](Sps& s) { s.cropBottom = 100; }), {1, 1920, 888}},
      {"crop_left and crop_top", with([](Sps& s) { s.cropLeft = 3, s.cropTop = 5; }), {1, 1914, 1070}},
      {"no cropping", with([](Sps& s) { s.cropping = false; }), {1, 1920, 1088}},
      {"baseline profile", with([](Sps& s) { s.profile = 66, s.widthMbsMinus1 = 21, s.heightMapUnitsMinus1 = 17,
                                               s.cropping = false; }),
       {1, 352, 288}},
      // Below 4:2:0 the vertical offsets count luma lines, in 4:4:4 the horizontal ones too.
      {"4:2:2 high profile", with([](Sps& s) { s.profile = 122, s.chromaFormat = 2; }), {1, 1920, 1084}},
      {"4:4:4", with([](Sps& s) { s.profile = 244, s.chromaFormat = 3, s.cropRight = 3; }), {1, 1917, 1084}},
      {"4:4:4 with separate colour planes",
       with([](Sps& s) { s.profile = 244, s.chromaFormat = 3, s.separatePlanes = true; }), {1, 1920, 1084}},
      {"scaling matrices", with([](Sps& s) { s.scalingMatrix = true; }), {1, 1920, 1080}},
      {"picture order count type 1", with([](Sps& s) { s.pocType = 1, s.pocCycle = 5; }), {1, 1920, 1080}},
      {"picture order count type 2", with([](Sps& s) { s.pocType = 2; }), {1, 1920, 1080}},
      {"30 reference frames", with([](Sps& s) { s.refFrames = 30; }), {1, 1920, 1080}},
      // profile 66, constraint 0, level 0 and id 63 put 00 00 02 in the payload: it travels as
      // 00 00 03 02 and must be read back as 00 00 02.
      {"emulation prevention", with([](Sps& s) { s.profile = 66, s.level = 0, s.id = 63; }), {1, 1920, 1080}},
      {"3-byte start code after other bytes", Cat({{0x12, 0x34, 0x00}, base.Nal()}), {1, 1920, 1080}},
      {"followed by the next NAL unit", Cat({base.Nal(), kPps, kIdrSlice}), {1, 1920, 1080}},
  };
  for (const Case& c : cases) EXPECT_EQ(Probe(c.data), c.expected) << c.name;
}

TEST(GetH264VideoSize, RefusesMissingAndMalformedParameterSets) {
  Sps base;
  auto with = [&](auto change) { return Changed(base, change).Nal(); };
  const SizeResult notRead{0, -1, -1};
  // The first six payload bytes, then a stop bit: the fields after them lie beyond the RBSP.
  Bytes earlyStop = {0x00, 0x00, 0x01, 0x67};
  const Bytes rbsp = base.Rbsp();
  // The default payload starts 64 00 28 AC D9 40, and its sixth byte ends five zero bits into the
  // width code. The 0x80 after it would supply the missing 1 bit, so a reader that ran on into the
  // stop bit could take a false width from it.
  earlyStop.insert(earlyStop.end(), rbsp.begin(), rbsp.begin() + 6);
  earlyStop.push_back(0x80);
  Bytes longCode = {0x00, 0x00, 0x01, 0x67};
  // The fourth payload byte starts the set id, an Exp-Golomb code. Its 32 zero bits ask for a
  // value wider than 32 bits, so the code must be refused rather than shifted out of range.
  // Escaping keeps the zero bytes from looking like a start code.
  for (uint8_t b : EscapeRbsp({0x42, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x80})) longCode.push_back(b);
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"no start code", {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78}},
      {"start code 00 00 02", {0x00, 0x00, 0x02, 0x67, 0x64, 0x00, 0x28}},
      {"start code at the very end", {0x11, 0x00, 0x00, 0x01}},
      {"start code and header byte only", {0x00, 0x00, 0x01, 0x67}},
      {"payload of zero bytes only", {0x00, 0x00, 0x01, 0x67, 0x00, 0x00}},
      {"picture order count type 3", with([](Sps& s) { s.pocType = 3; })},
      {"31 reference frames", with([](Sps& s) { s.refFrames = 31; })},
      {"width beyond the count limit", with([](Sps& s) { s.widthMbsMinus1 = 0x7FFFFFE; })},
      {"picture too large", with([](Sps& s) { s.widthMbsMinus1 = 8191, s.heightMapUnitsMinus1 = 8191; })},
      {"picture just too large", with([](Sps& s) { s.widthMbsMinus1 = 1023, s.heightMapUnitsMinus1 = 2024; })},
      {"Exp-Golomb code of 32 leading zeros", longCode},
      {"cut before the cropping fields", Prefix(base.Nal(), base.Nal().size() - 3)},
      {"stop bit before the size fields", earlyStop},
      {"access unit delimiter first: not checked, read as an SPS", Cat({kAud, base.Nal()})},
  };
  for (const Case& c : cases) EXPECT_EQ(Probe(c.data), notRead) << c.name;
}

TEST(GetH264VideoSize, LargestAcceptedPicture) {
  Sps s;
  // 1024 macroblocks of 16 samples make exactly 16384, the upper bound on each side.
  s.widthMbsMinus1 = 1023, s.heightMapUnitsMinus1 = 1023, s.cropping = false;
  EXPECT_EQ(Probe(s.Nal()), (SizeResult{1, 16384, 16384}));
  // A parameter set the probe reads but whose size is outside 1..16384 is refused as a picture size.
  s.heightMapUnitsMinus1 = 2023;
  EXPECT_EQ(Probe(s.Nal()), (SizeResult{0, -1, -1}));
}

// Tells a picture that is too big from a set that could not be read: true needs a set read to its
// end whose size falls outside the bound. A set with 31 reference frames, a cut one or an empty
// input answers false, however large the coded size.
TEST(H264SizeBeyondPictures, OnlyAParameterSetReadWholeWithASizeRefused) {
  auto sized = [](uint32_t widthMbsMinus1, uint32_t heightMapUnitsMinus1) {
    Sps s;
    s.widthMbsMinus1 = widthMbsMinus1, s.heightMapUnitsMinus1 = heightMapUnitsMinus1, s.cropping = false;
    return s.Nal();
  };
  struct Case {
    const char* name;
    Bytes data;
    bool beyond;
  } cases[] = {
      {"1920 x 1080", Sps{}.Nal(), false},
      {"16384 x 16384, the largest taken", sized(1023, 1023), false},
      {"16384 x 32384", sized(1023, 2023), true},
      {"20000 x 20000", sized(1249, 1249), true},
      {"16384 x 32400", sized(1023, 2024), true},
      {"40000 x 40000", sized(2499, 2499), true},
      {"the widest side a set codes", sized(0xFFFFFFFE, 0), true},
      {"coded 16400 wide, cropped to 16384", [] {
         Sps s;
         // (1024 + 1) * 16 = 16400 is over the bound, but crop_right 8 takes off 16 and leaves
         // 16384. The cropped size is the one that counts.
         s.widthMbsMinus1 = 1024, s.cropRight = 8;
         return s.Nal();
       }(),
       false},
      {"40000 x 40000 of 31 reference frames: not a set the probes read", [] {
         Sps s;
         s.widthMbsMinus1 = s.heightMapUnitsMinus1 = 2499, s.refFrames = 31;
         return s.Nal();
       }(),
       false},
      {"40000 x 40000 cropped to nothing: the coded size", [] {
         Sps s;
         // 20000 units of two samples remove the whole width of 40000. An empty window is ignored,
         // so the coded 40000 is judged and found too large.
         s.widthMbsMinus1 = s.heightMapUnitsMinus1 = 2499, s.cropLeft = 20000;
         return s.Nal();
       }(),
       true},
      {"empty", {}, false},
      {"no start code", {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78}, false},
      {"cut before the size fields", Prefix(sized(1023, 2023), 9), false},
  };
  for (const Case& c : cases) EXPECT_EQ(H264SizeBeyondPictures(c.data), c.beyond) << c.name;
}

TEST(GetH264VideoSize, EveryPrefixOfAParameterSetIsSafe) {
  // The second set adds scaling lists and an order count cycle, so the cuts also fall inside those
  // loops.
  for (const Bytes& nal : {Sps{}.Nal(), [] {
         Sps s;
         s.scalingMatrix = true, s.pocType = 1, s.pocCycle = 9;
         return s.Nal();
       }()}) {
    // Even the loss of the last byte alone is a refusal: it carries the final flag and the stop
    // bit. A size may come only from a complete set.
    for (size_t n = 0; n < nal.size(); ++n) ASSERT_EQ(Probe(Prefix(nal, n)), (SizeResult{0, -1, -1})) << n;
    EXPECT_EQ(Probe(nal), (SizeResult{1, 1920, 1080}));
  }
}

// ---------------------------------------------------------------- one unit, coded and cropped

TEST(ReadH264SequenceParameterSet, GivesTheCodedSizeAndWhatTheCroppingWindowLeaves) {
  Sps base;  // High, 4:2:0, 120 x 68 macroblocks, crop_bottom 4
  auto with = [&](auto change) { return Changed(base, change).Unit(); };
  // Four different offsets give each chroma format its own result. They sum to 3 across and 7
  // down: 4:2:0 removes 6 and 14 (1914 x 1074), 4:2:2 removes 6 and 7 (1914 x 1081), 4:4:4 removes
  // 3 and 7 (1917 x 1081). Field coding doubles the vertical unit, so 4:2:0 loses 28 lines and
  // ends at 1060.
  auto cropped = [](Sps& s) { s.cropLeft = 1, s.cropRight = 2, s.cropTop = 3, s.cropBottom = 4; };
  Bytes longCode = {0x67};
  for (uint8_t b : EscapeRbsp({0x42, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x80})) longCode.push_back(b);
  const SpsRead notRead{0, -1, -1, -1, -1};
  struct Case {
    const char* name;
    Bytes unit;
    // The two expectations part where the reader is more lenient than the probe: it accepts 31
    // reference frames and sizes beyond 16384, and reports an empty window as 0 x 0 where the
    // probe falls back to the coded size. Crop offsets 500 + 460 make 960 * 2 = 1920, the full
    // width, hence 0.
    SpsRead read;
    SizeResult probed;  // GetH264VideoSize of the unit behind a start code
  } cases[] = {
      {"4:2:0, crop_bottom 4", base.Unit(), {1, 1920, 1088, 1920, 1080}, {1, 1920, 1080}},
      {"4:2:0 cropped on each side: units of two samples", with(cropped), {1, 1920, 1088, 1914, 1074}, {1, 1914, 1074}},
      {"4:2:2: units of two samples across, one line down", with([&](Sps& s) { s.profile = 122, s.chromaFormat = 2, cropped(s); }),
       {1, 1920, 1088, 1914, 1081}, {1, 1914, 1081}},
      {"4:4:4: units of one sample", with([&](Sps& s) { s.profile = 244, s.chromaFormat = 3, cropped(s); }),
       {1, 1920, 1088, 1917, 1081}, {1, 1917, 1081}},
      {"4:4:4 in separate colour planes: as monochrome",
       with([&](Sps& s) { s.profile = 244, s.chromaFormat = 3, s.separatePlanes = true, cropped(s); }),
       {1, 1920, 1088, 1917, 1081}, {1, 1917, 1081}},
      {"monochrome: units of one sample", with([&](Sps& s) { s.chromaFormat = 0, cropped(s); }),
       {1, 1920, 1088, 1917, 1081}, {1, 1917, 1081}},
      {"field-coded 4:2:0: units of four lines",
       with([&](Sps& s) { s.frameMbsOnly = false, s.heightMapUnitsMinus1 = 33, cropped(s); }),
       {1, 1920, 1088, 1914, 1060}, {1, 1914, 1060}},
      {"field-coded 4:2:2: units of two lines",
       with([&](Sps& s) { s.profile = 122, s.chromaFormat = 2, s.frameMbsOnly = false, s.heightMapUnitsMinus1 = 33, cropped(s); }),
       {1, 1920, 1088, 1914, 1074}, {1, 1914, 1074}},
      {"field-coded monochrome: units of two lines",
       with([](Sps& s) { s.chromaFormat = 0, s.frameMbsOnly = false, s.heightMapUnitsMinus1 = 33; }),
       {1, 1920, 1088, 1920, 1080}, {1, 1920, 1080}},
      {"4:4:4 with twelve scaling lists", with([](Sps& s) { s.profile = 244, s.chromaFormat = 3, s.scalingMatrix = true; }),
       {1, 1920, 1088, 1920, 1084}, {1, 1920, 1084}},
      {"4:2:0 with eight scaling lists", with([](Sps& s) { s.scalingMatrix = true; }), {1, 1920, 1088, 1920, 1080},
       {1, 1920, 1080}},
      {"CAVLC 4:4:4 Intra carries the chroma format", with([](Sps& s) { s.profile = 44, s.chromaFormat = 3; }),
       {1, 1920, 1088, 1920, 1084}, {1, 1920, 1084}},
      {"Multiview High carries it too", with([](Sps& s) { s.profile = 118, s.scalingMatrix = true; }),
       {1, 1920, 1088, 1920, 1080}, {1, 1920, 1080}},
      {"High 10", with([](Sps& s) { s.profile = 110; }), {1, 1920, 1088, 1920, 1080}, {1, 1920, 1080}},
      {"Main carries none", with([](Sps& s) { s.profile = 77; }), {1, 1920, 1088, 1920, 1080}, {1, 1920, 1080}},
      {"an undefined profile above 100 carries none", with([](Sps& s) { s.profile = 200; }),
       {1, 1920, 1088, 1920, 1080}, {1, 1920, 1080}},
      {"31 reference frames: read, not probed", with([](Sps& s) { s.refFrames = 31; }), {1, 1920, 1088, 1920, 1080},
       {0, -1, -1}},
      {"coded 16400 wide, cropped to 16384", with([](Sps& s) { s.widthMbsMinus1 = 1024, s.cropRight = 8; }),
       {1, 16400, 1088, 16384, 1080}, {1, 16384, 1080}},
      {"40000 x 40000", with([](Sps& s) { s.widthMbsMinus1 = s.heightMapUnitsMinus1 = 2499, s.cropping = false; }),
       {1, 40000, 40000, 40000, 40000}, {0, -1, -1}},
      {"the widest side a set codes", with([](Sps& s) { s.widthMbsMinus1 = 0xFFFFFFFE, s.cropping = false; }),
       {1, 16 * 0xFFFFFFFFll, 1088, 16 * 0xFFFFFFFFll, 1088}, {0, -1, -1}},
      // A window that leaves nothing is none: the probe gives the coded size, as decoders do.
      {"cropped to nothing across", with([](Sps& s) { s.cropLeft = 500, s.cropRight = 460; }), {1, 1920, 1088, 0, 0},
       {1, 1920, 1088}},
      {"cropped past the bottom", with([](Sps& s) { s.cropTop = 300, s.cropBottom = 400; }), {1, 1920, 1088, 0, 0},
       {1, 1920, 1088}},
      {"chroma_format_idc 4", with([](Sps& s) { s.chromaFormat = 4; }), notRead, {0, -1, -1}},
      {"a picture order count cycle of 256", with([](Sps& s) { s.pocType = 1, s.pocCycle = 256; }), notRead,
       {0, -1, -1}},
      {"picture order count type 3", with([](Sps& s) { s.pocType = 3; }), notRead, {0, -1, -1}},
      {"Exp-Golomb code of 32 leading zeros", longCode, notRead, {0, -1, -1}},
      {"cut before the cropping fields", Prefix(base.Unit(), base.Unit().size() - 3), notRead, {0, -1, -1}},
      {"header byte only", {0x67}, notRead, {0, -1, -1}},
      {"payload of zero bytes only", {0x67, 0x00, 0x00, 0x00}, notRead, {0, -1, -1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.unit), c.read) << c.name;
    EXPECT_EQ(Probe(Cat({{0x00, 0x00, 0x00, 0x01}, c.unit})), c.probed) << c.name;
  }
  // Only a sequence parameter set unit is read as one.
  Bytes pps = base.Unit();
  // 0x68 turns the type from 7 to 8 and leaves the payload intact, so only the header check can
  // refuse this unit.
  pps[0] = 0x68;
  EXPECT_EQ(Read(pps), notRead);
  EXPECT_EQ(Read({}), notRead);
}

TEST(ReadH264SequenceParameterSet, EveryPrefixOfAUnitIsSafe) {
  Sps s;
  // In 4:4:4 the crop counts single samples: crop_left 2 leaves 1918 and the default crop_bottom 4
  // leaves 1084. The format also brings twelve scaling lists for the cuts to fall in.
  s.profile = 244, s.chromaFormat = 3, s.scalingMatrix = true, s.pocType = 1, s.pocCycle = 9, s.cropLeft = 2;
  const Bytes unit = s.Unit();
  for (size_t n = 0; n < unit.size(); ++n) ASSERT_EQ(Read(Prefix(unit, n)).result, 0) << n;
  EXPECT_EQ(Read(unit), (SpsRead{1, 1920, 1088, 1918, 1084}));
}

TEST(GetH264SliceType, ReadsTheTypeBehindTheFirstMacroblock) {
  auto slice = [](uint8_t header, uint32_t firstMb, uint32_t type) {
    BitWriter w;
    // The 0x55 byte stands for the rest of the slice header, so the type is not the last thing in
    // the unit. For the largest macroblock code the payload opens with 31 zero bits, which is why
    // it goes through EscapeRbsp. Types 0 to 9 are returned as coded and 10 gives -1.
    w.Ue(firstMb).Ue(type).Put(0x55, 8);
    return Cat({{header}, EscapeRbsp(w.Trailing().Bytes())});
  };
  struct Case {
    const char* name;
    Bytes unit;
    int type;
  } cases[] = {
      {"IDR, I", slice(0x65, 0, 7), 7},
      {"IDR, slice type 2", slice(0x65, 0, 2), 2},
      {"non-IDR, P", slice(0x41, 0, 0), 0},
      {"B", slice(0x01, 40, 6), 6},
      {"SI", slice(0x65, 0, 9), 9},
      {"first macroblock at the largest code, escaped", slice(0x65, 0xFFFFFFFE, 7), 7},
      {"slice type 10", slice(0x65, 0, 10), -1},
      {"header byte only", {0x65}, -1},
      {"empty", {}, -1},
      {"cut inside the type", {0x65, 0x80, 0x00}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(GetH264SliceType(c.unit), c.type) << c.name;
}

// ---------------------------------------------------------------- the NAL-unit walk

TEST(GetH264SizeByParser, FindsTheParameterSetAmongOtherUnits) {
  Sps base;
  Sps field = base;
  field.frameMbsOnly = false, field.heightMapUnitsMinus1 = 33, field.cropBottom = 2;
  struct Case {
    const char* name;
    Bytes data;
    SizeResult expected;
  } cases[] = {
      {"key frame: SPS, PPS, IDR slice", Cat({base.Nal(), kPps, kIdrSlice}), {1, 1920, 1080}},
      {"field-coded key frame", Cat({field.Nal(), kPps, kIdrSlice}), {1, 1920, 1080}},
      {"delimiter and SEI first", Cat({kAud, kSei, base.Nal(), kPps, kIdrSlice}), {1, 1920, 1080}},
      {"PPS before the SPS", Cat({kPps, base.Nal(), kIdrSlice}), {1, 1920, 1080}},
      {"SPS alone", base.Nal(), {1, 1920, 1080}},
      {"predicted frame", kPSlice, {0, -1, -1}},
      {"slice before the SPS", Cat({kAud, kIdrSlice, base.Nal()}), {0, -1, -1}},
      {"no SPS at all", Cat({kAud, kSei, kPps}), {0, -1, -1}},
      {"SPS that does not decode", Cat({[] {
                                           Sps s;
                                           // Only types 0 to 2 exist, so the set is refused, and
                                           // the units after it offer no other set to take a size
                                           // from.
                                           s.pocType = 7;
                                           return s.Nal();
                                         }(),
                                         kPps, kIdrSlice}),
       {0, -1, -1}},
      {"empty", {}, {0, -1, -1}},
      {"start code without a header byte", {0x00, 0x00, 0x01}, {0, -1, -1}},
  };
  for (const Case& c : cases) EXPECT_EQ(ProbeByParser(c.data), c.expected) << c.name;
}

TEST(GetH264SizeByParser, EveryPrefixOfAKeyFrameIsSafe) {
  const Bytes frame = Cat({kAud, kSei, Sps{}.Nal(), kPps, kIdrSlice});
  // The size is expected as soon as the set's last byte is there, without waiting for the next
  // start code, and it must stay the same as the later units arrive.
  const size_t spsEnd = kAud.size() + kSei.size() + Sps{}.Nal().size();
  for (size_t n = 0; n <= frame.size(); ++n) {
    const SizeResult r = ProbeByParser(Prefix(frame, n));
    ASSERT_EQ(r, (n < spsEnd ? SizeResult{0, -1, -1} : SizeResult{1, 1920, 1080})) << n;
  }
}

TEST(GetH264SizeByParser, WaitsForTheCodecParserLock) {
  const Bytes frame = Cat({Sps{}.Nal(), kPps, kIdrSlice});
  platform::Event done;
  std::atomic<int> result{-1};
  // Declared outside the locked block so that the join comes after the lock is released; joining
  // inside would wait forever for a thread that is waiting for the lock.
  std::thread prober;
  {
    platform::AutoLock hold(CodecParserLock());
    prober = std::thread([&] {
      int w, h;
      result = GetH264SizeByParser(frame, &w, &h);
      done.Set();
    });
    EXPECT_FALSE(done.Wait(100));  // blocked while another user of libavcodec holds the lock
  }
  // EXPECT rather than ASSERT, so that a failure still reaches the join: leaving the test with a
  // joinable std::thread would terminate the program.
  EXPECT_TRUE(done.Wait(10000));
  prober.join();
  EXPECT_EQ(result.load(), 1);
}

// ---------------------------------------------------------------- encoded streams

namespace {

struct EncodedCase {
  const char* name;
  int width, height;
  std::vector<std::string> options;
};

void PrintTo(const EncodedCase& c, std::ostream* os) { *os << c.name; }

class EncodedH264 : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(EncodedH264, BothProbesGiveTheEncodedSize) {
  const EncodedCase& c = GetParam();
  // A key frame interval of 25 keeps the second picture from being a key frame, so it comes
  // without a parameter set.
  std::vector<std::string> options = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  const Bytes stream = Encode(c.width, c.height, "25", 2, options, "h264");
  ASSERT_FALSE(stream.empty());
  const std::span<const uint8_t> all(stream);

  // The second frame is the predicted one: it begins at the second slice's start code.
  std::vector<size_t> slices;
  for (size_t at : FindAll(stream, Bytes{0x00, 0x00, 0x01})) {
    // A match is the three-byte start code, also when it is the tail of a four-byte one, so the
    // header byte is always three further on. Types 1 and 5 are the slices of ordinary and key
    // pictures.
    const uint8_t type = stream[at + 3] & 0x1F;
    if (type == 1 || type == 5) slices.push_back(at);
  }
  ASSERT_GE(slices.size(), 2u);
  const bool withDelimiters = std::find(c.options.begin(), c.options.end(), "aud=1") != c.options.end();

  // The first part holds the parameter set and the key picture; the second begins with a predicted
  // slice and must give no size. The split relies on one slice per picture.
  EXPECT_EQ(ProbeByParser(all.first(slices[1])), (SizeResult{1, c.width, c.height}));
  EXPECT_EQ(ProbeByParser(all.subspan(slices[1])), (SizeResult{0, -1, -1}));
  if (withDelimiters) {
    // The stand-alone probe takes the first unit, here the delimiter, for the SPS.
    EXPECT_EQ(Probe(stream), (SizeResult{0, -1, -1}));
  } else {
    EXPECT_EQ(Probe(stream), (SizeResult{1, c.width, c.height}));
  }
}

// The case names become test names, so they may hold only letters, digits and underscores and must
// differ from each other. The sizes cover both padded and unpadded pictures: 1366 is coded as 86 *
// 16 = 1376 and cropped by five units of two, while 1280 x 720 needs no crop.
INSTANTIATE_TEST_SUITE_P(
    Sizes, EncodedH264,
    ::testing::Values(
        EncodedCase{"High_1080p_cropped_from_1088", 1920, 1080, {}},
        EncodedCase{"High_1080i_field_coded", 1920, 1080, {"-x264-params", "interlaced=1"}},
        EncodedCase{"High_720p", 1280, 720, {}},
        EncodedCase{"Baseline_VGA", 640, 480, {"-preset", "ultrafast"}},
        EncodedCase{"Main_576i_field_coded", 720, 576, {"-profile:v", "main", "-x264-params", "interlaced=1"}},
        EncodedCase{"High_1366x768_cropped_right", 1366, 768, {}},
        EncodedCase{"High_CIF_scaling_matrices_in_the_PPS", 352, 288, {"-x264-params", "cqm=jvt"}},
        EncodedCase{"High_odd_size_with_delimiters", 1906, 1074, {"-x264-params", "aud=1"}}),
    [](const ::testing::TestParamInfo<EncodedCase>& info) { return std::string(info.param.name); });

}  // namespace

// Streams whose sets crop in the units of their chroma format: libx264 pads the picture at the
// right and bottom to whole macroblocks, and ffmpeg's h264_metadata filter rewrites the set's
// window to crop the left and top too.
namespace {

// The source size is what the encoder is given, the coded size is that rounded up to whole
// macroblocks, and the last pair is what remains after the rewritten window.
struct ChromaCase {
  const char* name;
  int sourceWidth, sourceHeight;
  std::vector<std::string> options;
  int64_t codedWidth, codedHeight, width, height;
};

void PrintTo(const ChromaCase& c, std::ostream* os) { *os << c.name; }

class EncodedChromaFormats : public ::testing::TestWithParam<ChromaCase> {};

TEST_P(EncodedChromaFormats, EveryProbeGivesTheCroppedSizeAndTheRecordTheCodedOne) {
  const ChromaCase& c = GetParam();
  std::vector<std::string> options = {"-c:v", "libx264", "-g", "25"};
  options.insert(options.end(), c.options.begin(), c.options.end());
  const Bytes stream = Encode(c.sourceWidth, c.sourceHeight, "25", 2, options, "h264");
  ASSERT_FALSE(stream.empty());
  const std::vector<std::string> units = AnnexBUnits(stream);
  ASSERT_FALSE(units.empty());
  // Read takes a bare unit, so the first one must really be the parameter set (type 7); an encoder
  // that put a delimiter first would stop the test here instead of giving a misleading mismatch.
  ASSERT_EQ(units[0][0] & 0x1F, 7);
  const Bytes sps(units[0].begin(), units[0].end());

  EXPECT_EQ(Read(sps), (SpsRead{1, c.codedWidth, c.codedHeight, c.width, c.height}));
  const SizeResult size{1, static_cast<int>(c.width), static_cast<int>(c.height)};
  EXPECT_EQ(Probe(stream), size);
  EXPECT_EQ(ProbeByParser(stream), size);
  EXPECT_FALSE(H264SizeBeyondPictures(stream));
}

// The filter's crop values are in samples, not in crop units. A source of 1366 x 766 is coded as
// 1376 x 768; crop_left=4 and crop_top=2 come off the source size and leave 1362 x 764. The 4:4:4
// and monochrome cases can have odd sizes, since their crop unit is one sample.
INSTANTIATE_TEST_SUITE_P(
    Streams, EncodedChromaFormats,
    ::testing::Values(
        ChromaCase{"High_420_cropped_left_and_top", 1366, 766,
                   {"-pix_fmt", "yuv420p", "-bsf:v", "h264_metadata=crop_left=4:crop_top=2"}, 1376, 768, 1362, 764},
        ChromaCase{"High422_cropped_on_four_sides", 1366, 766,
                   {"-pix_fmt", "yuv422p", "-bsf:v", "h264_metadata=crop_left=4:crop_top=2"}, 1376, 768, 1362, 764},
        ChromaCase{"High444_cropped_on_four_sides", 1365, 765,
                   {"-pix_fmt", "yuv444p", "-bsf:v", "h264_metadata=crop_left=3:crop_top=1"}, 1376, 768, 1362, 764},
        ChromaCase{"High_monochrome_odd_size", 1365, 765, {"-pix_fmt", "gray"}, 1376, 768, 1365, 765},
        ChromaCase{"High422_field_coded", 1920, 1080, {"-pix_fmt", "yuv422p", "-x264-params", "interlaced=1"},
                   1920, 1088, 1920, 1080},
        ChromaCase{"High_field_coded_cropped_top", 1920, 1080,
                   {"-pix_fmt", "yuv420p", "-x264-params", "interlaced=1", "-bsf:v", "h264_metadata=crop_top=8"},
                   1920, 1088, 1920, 1072},
        ChromaCase{"High444_lossless_cropped_bottom", 640, 360, {"-pix_fmt", "yuv444p", "-qp", "0"}, 640, 368, 640, 360},
        ChromaCase{"High10", 640, 360, {"-pix_fmt", "yuv420p10le"}, 640, 368, 640, 360},
        ChromaCase{"Baseline_cropped_left", 640, 480,
                   {"-pix_fmt", "yuv420p", "-profile:v", "baseline", "-bsf:v", "h264_metadata=crop_left=16"},
                   640, 480, 624, 480}),
    [](const ::testing::TestParamInfo<ChromaCase>& info) { return std::string(info.param.name); });

}  // namespace
