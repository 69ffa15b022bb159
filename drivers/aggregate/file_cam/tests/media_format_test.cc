// The stream format read from a video media type: the four format blocks, the codec by subtype,
// and blocks too short or too long.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media_format.h"

namespace {

// A format block of `size` bytes with the bitmap header at `bitmapOffset`, the bytes after
// `structureSize` numbered from 1.
std::vector<BYTE> Block(size_t size, size_t bitmapOffset, size_t structureSize, LONG width, LONG height) {
  std::vector<BYTE> b(size, 0);
  // A block too short for the whole bitmap header gets none of it: at offset 48 the 40 bytes end
  // at 88, so a VideoInfo block of 87 bytes stays all zero.
  if (bitmapOffset + sizeof(BITMAPINFOHEADER) <= size) {
    BITMAPINFOHEADER bmi{};
    bmi.biWidth = width;
    bmi.biHeight = height;
    std::memcpy(b.data() + bitmapOffset, &bmi, sizeof bmi);
  }
  // With size no greater than structureSize there is no tail and the loop does nothing. The cast
  // lets the numbering wrap in long tails.
  for (size_t i = structureSize; i < size; ++i) b[i] = static_cast<BYTE>(i - structureSize + 1);
  return b;
}

// The type only points into block, so block must outlive it and must not be resized meanwhile. The
// reference is non-const because pbFormat is, which also keeps a temporary from being passed.
AM_MEDIA_TYPE Type(const GUID& format, DWORD fourcc, std::vector<BYTE>& block) {
  AM_MEDIA_TYPE t{};
  t.majortype = MEDIATYPE_Video;
  t.subtype = FourCCSubtype(fourcc);
  t.formattype = format;
  t.cbFormat = static_cast<ULONG>(block.size());
  t.pbFormat = block.data();
  return t;
}

TEST(MediaFormat, ReadsEachVideoFormatBlock) {
  const DWORD h264 = MakeFourCC('H', '2', '6', '4');
  // bitmapOffset and structureSize describe the format's structure, size is what the block really
  // has, and extra is the tail expected back. Where read is false, codec and extra are not
  // compared. Two rules are easy to miss: the MPEGVideo block of 96 bytes is read although its
  // structure has 104, because the bitmap header ends at 88; and a tail of kMaxExtraData + 1 bytes
  // is dropped whole, not cut, while the rest is still read.
  struct Case {
    const char* name;
    GUID format;
    size_t bitmapOffset, structureSize, size;
    DWORD fourcc;
    bool read;
    CODEC_TYPE codec;
    size_t extra;
  } cases[] = {
      {"VideoInfo with extra", FORMAT_VideoInfo, 48, 88, 88 + 30, h264, true, CODEC_H264, 30},
      {"MPEGVideo with extra", FORMAT_MPEGVideo, 48, 104, 104 + 5, h264, true, CODEC_H264, 5},
      {"VideoInfo2 with extra", FORMAT_VideoInfo2, 72, 112, 112 + 7, MakeFourCC('H', 'E', 'V', 'C'), true, CODEC_H265, 7},
      {"MPEG2Video with extra", FORMAT_MPEG2Video, 72, 136, 136 + 9, MakeFourCC('h', 'v', 'c', '1'), true, CODEC_H265, 9},
      {"VideoInfo without extra", FORMAT_VideoInfo, 48, 88, 88, MakeFourCC('h', 'e', 'v', '1'), true, CODEC_H265, 0},
      {"MPEGVideo shorter than its structure", FORMAT_MPEGVideo, 48, 104, 96, MakeFourCC('H', '2', '6', '5'), true,
       CODEC_H265, 0},
      {"hevc subtype", FORMAT_VideoInfo, 48, 88, 88, MakeFourCC('h', 'e', 'v', 'c'), true, CODEC_H265, 0},
      {"HVC1 subtype", FORMAT_VideoInfo, 48, 88, 88, MakeFourCC('H', 'V', 'C', '1'), true, CODEC_H265, 0},
      {"Motion JPEG subtype", FORMAT_VideoInfo, 48, 88, 88, MakeFourCC('M', 'J', 'P', 'G'), true, CODEC_MJPEG, 0},
      {"MPEG-4 subtype", FORMAT_VideoInfo2, 72, 112, 112, MakeFourCC('M', 'P', '4', 'V'), true, CODEC_MPEG4, 0},
      {"H.263 subtype", FORMAT_VideoInfo, 48, 88, 88, MakeFourCC('H', '2', '6', '3'), true, CODEC_H263, 0},
      {"a subtype the host has no code for", FORMAT_VideoInfo, 48, 88, 88, MakeFourCC('m', 'p', 'g', '2'), true,
       CODEC_UNKNOWN, 0},
      {"a subtype of no code at all", FORMAT_VideoInfo, 48, 88, 88, 0, true, CODEC_UNKNOWN, 0},
      {"truncated before the bitmap's end", FORMAT_VideoInfo, 48, 88, 87, h264, false, CODEC_H264, 0},
      {"VideoInfo2 truncated", FORMAT_VideoInfo2, 72, 112, 100, h264, false, CODEC_H264, 0},
      {"empty block", FORMAT_VideoInfo, 48, 88, 0, h264, false, CODEC_H264, 0},
      {"oversized tail", FORMAT_VideoInfo, 48, 88, 88 + kMaxExtraData + 1, h264, true, CODEC_H264, 0},
      {"wave format", FORMAT_WaveFormatEx, 48, 88, 88, h264, false, CODEC_H264, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> block = Block(c.size, c.bitmapOffset, c.structureSize, 640, 480);
    AM_MEDIA_TYPE t = Type(c.format, c.fourcc, block);
    // data() of an empty vector may or may not be null, so the empty case sets null itself.
    if (c.size == 0) t.pbFormat = nullptr;
    StreamFormat f;
    ASSERT_EQ(ReadStreamFormat(t, &f), c.read);
    if (!c.read) continue;
    EXPECT_EQ(f.codec, c.codec);
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 480);
    ASSERT_EQ(f.extra.size(), c.extra);
    // The numbering proves where the tail was taken from: for VideoInfo2 the byte at 112 is 1, so
    // a tail begun one byte off would fail on its first element.
    for (size_t i = 0; i < f.extra.size(); ++i) EXPECT_EQ(f.extra[i], static_cast<BYTE>(i + 1));
  }
}

TEST(MediaFormat, OnlyVideoIsRead) {
  // A block that would be read without trouble, with 12 bytes of tail, so the major type alone is
  // the reason for the first refusal.
  std::vector<BYTE> block = Block(100, 48, 88, 320, 240);
  AM_MEDIA_TYPE t = Type(FORMAT_VideoInfo, MakeFourCC('H', '2', '6', '4'), block);
  t.majortype = MEDIATYPE_Audio;
  StreamFormat f;
  EXPECT_FALSE(ReadStreamFormat(t, &f));
  EXPECT_FALSE(ReadStreamFormat(AM_MEDIA_TYPE{}, &f));
  t.majortype = MEDIATYPE_Video;
  // The type is valid again here; only the missing output makes the call fail.
  EXPECT_FALSE(ReadStreamFormat(t, nullptr));
  // A subtype that is no four-character code names no codec.
  t.subtype = FORMAT_VideoInfo;
  ASSERT_TRUE(ReadStreamFormat(t, &f));
  EXPECT_EQ(f.codec, CODEC_UNKNOWN);
}

// The codes are matched in particular spellings, not in any case: "MJPG" is Motion JPEG, while
// "mjpG" names no codec. An unlisted code and 0 both give CODEC_UNKNOWN.
TEST(MediaFormat, CodecsByTheirOwnSubtypes) {
  struct Case {
    DWORD fourcc;
    CODEC_TYPE codec;
  } cases[] = {
      {MakeFourCC('H', '2', '6', '4'), CODEC_H264},  {MakeFourCC('a', 'v', 'c', '1'), CODEC_H264},
      {MakeFourCC('H', 'E', 'V', 'C'), CODEC_H265},  {MakeFourCC('h', 'v', 'c', '1'), CODEC_H265},
      {MakeFourCC('M', 'J', 'P', 'G'), CODEC_MJPEG}, {MakeFourCC('m', 'p', '4', 'v'), CODEC_MPEG4},
      {MakeFourCC('h', '2', '6', '3'), CODEC_H263},  {MakeFourCC('V', 'P', '9', '0'), CODEC_UNKNOWN},
      {MakeFourCC('m', 'j', 'p', 'G'), CODEC_UNKNOWN}, {0, CODEC_UNKNOWN},
  };
  for (const Case& c : cases) EXPECT_EQ(CodecOfSubtype(FourCCSubtype(c.fourcc)), c.codec) << FourCCText(c.fourcc);
  EXPECT_EQ(FourCCText(MakeFourCC('M', 'J', 'P', 'G')), "MJPG");
  // A code whose bytes are not printable is written as a hexadecimal number, so that it can still
  // be read in a log.
  EXPECT_EQ(FourCCText(0x01020304), "0x01020304");
}

TEST(MediaFormat, FrameIntervalFromTheHeader) {
  struct Case {
    const char* name;
    GUID format;
    size_t bitmapOffset, structureSize;
    // stored goes into the header and read must come out. A negative interval reads as 0, the same
    // as none given, so a reader needs just one check before using its own default.
    REFERENCE_TIME stored, read;
  } cases[] = {
      {"VideoInfo at 12.5 a second", FORMAT_VideoInfo, 48, 88, 800000, 800000},
      {"VideoInfo2 at 15 a second", FORMAT_VideoInfo2, 72, 112, 666667, 666667},
      {"none given", FORMAT_VideoInfo, 48, 88, 0, 0},
      {"negative", FORMAT_MPEG2Video, 72, 136, -5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> block = Block(c.structureSize, c.bitmapOffset, c.structureSize, 320, 240);
    // The offset in VIDEOINFOHEADER serves all the formats here, since the larger structures begin
    // with the same fields up to AvgTimePerFrame.
    std::memcpy(block.data() + offsetof(VIDEOINFOHEADER, AvgTimePerFrame), &c.stored, sizeof c.stored);
    StreamFormat f;
    ASSERT_TRUE(ReadStreamFormat(Type(c.format, MakeFourCC('H', '2', '6', '4'), block), &f));
    EXPECT_EQ(f.frameInterval, c.read);
  }
  std::vector<BYTE> built;
  StreamFormat f;
  // No extra data is passed as a null pointer with size 0. The type's block lies in built, which
  // therefore has to live until the type has been read.
  const AM_MEDIA_TYPE t = MakeVideoMediaType(MakeFourCC('M', 'J', 'P', 'G'), 320, 240, 666667, nullptr, 0, &built);
  ASSERT_TRUE(ReadStreamFormat(t, &f));
  EXPECT_EQ(f.frameInterval, 666667);
  EXPECT_EQ(f.codec, CODEC_MJPEG);
}

TEST(MediaFormat, BuiltTypesReadBack) {
  const uint8_t extra[] = {0, 0, 0, 1, 0x67, 0x42};
  std::vector<BYTE> block;
  // The extra bytes are carried as they are, not parsed for the codec: all six must come back
  // unchanged behind the header.
  AM_MEDIA_TYPE t = MakeVideoMediaType(MakeFourCC('H', 'E', 'V', 'C'), 352, 288, 400000, extra, sizeof extra, &block);
  StreamFormat f;
  ASSERT_TRUE(ReadStreamFormat(t, &f));
  EXPECT_EQ(f.codec, CODEC_H265);
  EXPECT_EQ(f.width, 352);
  EXPECT_EQ(f.height, 288);
  EXPECT_EQ(f.extra, std::vector<uint8_t>(extra, extra + sizeof extra));

  std::vector<BYTE> wave;
  AM_MEDIA_TYPE a = MakeMulawMediaType(&wave);
  EXPECT_EQ(a.formattype, FORMAT_WaveFormatEx);
  ASSERT_EQ(a.cbFormat, sizeof(WAVEFORMATEX));
  // wFormatTag is the first field and is stored low byte first, so for this small tag the first
  // byte of the block is the whole value.
  EXPECT_EQ(a.pbFormat[0], WAVE_FORMAT_MULAW);
}

}  // namespace
